// What the tests and the benchmarks send the service over its socket: whole sends, HTTP/2 frames
// and header blocks built byte by byte, and HTTP/2 connections whose streams are opened and then
// held. No test framework here: the benchmark client links it too.
#pragma once

#include <netinet/in.h>
#include <nghttp2/nghttp2.h>
#include <poll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace test_support {

// Sends every byte of `bytes` on the socket `fd` (a peer that closes raises no SIGPIPE), going on
// after a signal. False, with errno set by the send that failed, when the socket stopped taking
// them.
bool send_all(int fd, std::string_view bytes);

// Where the service listens: 127.0.0.1:47890.
sockaddr_in service_address();

// A TCP connection to the service without Nagle's delay (and no more system calls than that: the
// bench opens one per request); with a `timeout`, its connect, sends and receives give up after
// that long (EINPROGRESS, EAGAIN). -1, with errno set, when it could not connect.
int connect_service(std::chrono::seconds timeout = {});

namespace h2 {

// What a client sends first on an HTTP/2 connection with prior knowledge.
inline constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// Frame types, flags and error codes used here.
inline constexpr std::uint8_t kData = 0, kHeaders = 1, kRstStream = 3, kSettings = 4;
inline constexpr std::uint8_t kEndStream = 0x1, kEndHeaders = 0x4;
inline constexpr std::uint32_t kRefusedStream = 0x7, kCancel = 0x8;

// One frame: the 9-byte header, then `payload`.
std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                  std::string_view payload);

// The preface, then a SETTINGS frame with `settings` (6 bytes each, as the frame carries them).
std::string client_start(std::string_view settings = {});

// RST_STREAM of `stream` with `error_code`.
std::string reset(std::uint32_t stream, std::uint32_t error_code = kCancel);

// HPACK, unindexed and without Huffman coding, so that a test's bytes show what they say: a field
// of the static table by its index, and a literal value under a name of the static table (left
// out of the peer's table).
std::string indexed_field(unsigned index);
std::string literal_field(unsigned name_index, std::string_view value);

// The header block of a request: `method` (GET or POST), scheme http, `path`, :authority
// 127.0.0.1:47890, then the fields in `more`, already encoded.
std::string request_block(std::string_view method, std::string_view path,
                          std::string_view more = {});
// content-type: application/json, encoded.
std::string json_content_type();

// HEADERS of POST /start (application/json), then its `body` in one DATA frame ending the stream.
std::string start_stream(std::uint32_t stream, std::string_view body);

// A header field for nghttp2, viewing `name` and `value` (which must outlive it); one sent
// `never_indexed` goes whole every time.
nghttp2_nv field(std::string_view name, std::string_view value, bool never_indexed = false);

// One HTTP/2 connection (prior knowledge) whose streams are opened and then held, driven without
// blocking so that hundreds take turns on one thread. A stream is done once it holds what it was
// meant to hold: its head and body sent (`sent`), or its reply begun (`answered`); one the
// service answered or reset counts as done too. The connection is settled once all its streams
// are done and a PING sent after them has come back, which tells that the service has read
// everything before it; or once the service has closed it.
class HeldStreams {
  public:
    enum class Settle { sent, answered };

    // Connects, close-on-exec (waiting up to a minute; std::runtime_error when it cannot), and
    // queues the SETTINGS frame with `settings`.
    explicit HeldStreams(Settle settle, std::span<const nghttp2_settings_entry> settings = {});
    ~HeldStreams();
    HeldStreams(const HeldStreams&) = delete;
    HeldStreams& operator=(const HeldStreams&) = delete;

    // A stream with `fields`: ended with them (`end`), or left open after `body` bytes of body
    // (spaces).
    void open(std::span<const nghttp2_nv> fields, bool end, std::size_t body = 0);

    // Sends what nghttp2 has ready, as much as the socket takes now, then reads what the service
    // sent, without waiting for either.
    void exchange();

    bool settled() const { return closed_ || (acks_ >= needed_ping_ && streams_done()); }
    // Whether poll should wake this connection: never once the service has closed it.
    pollfd waiting() const {
        if (closed_) return {-1, 0, 0};
        return {fd_, short(POLLIN | (out_.empty() ? 0 : POLLOUT)), 0};
    }
    bool closed() const { return closed_; }
    // Streams the service answered with other than 2xx, or reset, or did not let open.
    long refused() const;
    // Streams answered with `status`; 0 counts those without an answer.
    std::size_t answered(unsigned status) const;

  private:
    struct Stream {
        std::size_t body = 0, sent = 0;
        unsigned status = 0;
        bool head_sent = false, answered = false, closed = false, refused = false;
    };

    bool streams_done() const;
    Stream* find(std::int32_t id);

    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                         std::size_t namelen, const std::uint8_t* value, std::size_t valuelen,
                         std::uint8_t, void* user_data);
    static int on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user_data);
    static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data);
    static int on_frame_not_send(nghttp2_session*, const nghttp2_frame* frame, int,
                                 void* user_data);
    static int on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t error_code,
                               void* user_data);
    static ssize_t read_body(nghttp2_session*, std::int32_t id, std::uint8_t* buf,
                             std::size_t length, std::uint32_t*, nghttp2_data_source*,
                             void* user_data);

    int fd_;  // (its I/O never waits: the connect may)
    nghttp2_session* session_ = nullptr;
    Settle settle_;
    std::map<std::int32_t, Stream> streams_;
    std::string out_;  // a frame nghttp2 gave that the socket has not taken yet
    std::uint64_t pings_ = 0, acks_ = 0, needed_ping_ = 0;
    long unopened_ = 0;
    bool closed_ = false;
};

using HeldConnections = std::span<const std::unique_ptr<HeldStreams>>;

// One round of sending and receiving on every connection, after waiting up to `wait_ms` for any.
void exchange_all(HeldConnections all, int wait_ms);

// Drives the connections until all have settled or `limit` has passed; returns how many had not.
std::size_t settle(HeldConnections all, std::chrono::steady_clock::duration limit);

}  // namespace h2
}  // namespace test_support
