// Whole sends, HTTP/2 bytes built by hand, and held HTTP/2 streams driven through nghttp2.
#include "support/wire.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace test_support {

// Sends the whole of `bytes`, going on after partial sends and interrupted calls. False means the
// connection failed or a send timeout passed, and part of the bytes may have gone already. Empty
// input is true without a call.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE would
        // end the test program.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

sockaddr_in service_address() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(47890);
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    return address;
}

// The caller owns the descriptor returned; on failure it is -1 with errno set. A timeout of zero
// leaves sends and receives blocking without limit.
int connect_service(std::chrono::seconds timeout) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    if (timeout.count() > 0) {
        const timeval limit{static_cast<time_t>(timeout.count()), 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
    const sockaddr_in address = service_address();
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // close may change errno, and callers such as HeldStreams report connect's own error from
        // it.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    // Without this, small frames could be held back until earlier ones are acknowledged.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

namespace h2 {

namespace {

// An HPACK integer: `first` holds the pattern's bits above the prefix of `prefix_bits`.
std::string hpack_integer(std::uint8_t first, unsigned prefix_bits, std::size_t value) {
    // A value below `most` fits in the prefix. Otherwise the prefix is all ones and the rest
    // follows seven bits at a time, lowest first, with 0x80 on every byte but the last. With a
    // 7-bit prefix and `first` 0, 300 leaves 173 and gives 7f ad 01; 127 itself gives 7f 00, as
    // the closing byte is needed even for zero.
    const std::size_t most = (1u << prefix_bits) - 1;
    if (value < most) return std::string(1, char(first | value));
    std::string out(1, char(first | most));
    for (value -= most; value >= 128; value /= 128) out += char(0x80 | (value % 128));
    out += char(value);
    return out;
}

}  // namespace

std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                  std::string_view payload) {
    std::string f;
    f.reserve(9 + payload.size());
    // The nine-byte head: a 24-bit length, type, flags and a 32-bit stream number, high bytes
    // first. Five bytes of payload start it with 00 00 05. The length is always the payload's real
    // one, but nothing checks it against the peer's frame limit.
    for (int shift = 16; shift >= 0; shift -= 8) f += char((payload.size() >> shift) & 0xff);
    f += char(type);
    f += char(flags);
    for (int shift = 24; shift >= 0; shift -= 8) f += char((stream >> shift) & 0xff);
    f += payload;
    return f;
}

// The preface must be the connection's first bytes, with SETTINGS right after it; empty `settings`
// still makes a valid frame of length zero.
std::string client_start(std::string_view settings) {
    return std::string(kPreface) + frame(kSettings, 0, 0, settings);
}

std::string reset(std::uint32_t stream, std::uint32_t error_code) {
    std::string code;
    for (int shift = 24; shift >= 0; shift -= 8) code += char((error_code >> shift) & 0xff);
    return frame(kRstStream, 0, stream, code);
}

// The top bit marks a field whose name and value both come from the table: index 2 is the single
// byte 82.
std::string indexed_field(unsigned index) {
    return hpack_integer(0x80, 7, index);
}

// A literal that is not added to the dynamic table, so a block means the same wherever and however
// often it is sent. `name_index` must not be 0, which would announce a name spelled out. The clear
// top bit of the length says the value is not Huffman coded.
std::string literal_field(unsigned name_index, std::string_view value) {
    return hpack_integer(0x00, 4, name_index) + hpack_integer(0x00, 7, value.size()) +
           std::string(value);
}

// Any method but POST is sent as GET. `more` holds fields already encoded and comes last, because
// pseudo-header fields must precede the ordinary ones.
std::string request_block(std::string_view method, std::string_view path, std::string_view more) {
    // The static table: 1 :authority, 2 GET, 3 POST, 4 :path, 6 :scheme http.
    return indexed_field(method == "POST" ? 3 : 2) + indexed_field(6) + literal_field(4, path) +
           literal_field(1, "127.0.0.1:47890") + std::string(more);
}

std::string json_content_type() {
    // The index 31 exceeds the 4-bit prefix, so it takes two bytes, 0f 10.
    return literal_field(31, "application/json");  // 31: content-type
}

// HEADERS leaves the stream open and DATA ends it, even with an empty body. The caller picks
// stream numbers, which for a client must be odd and rising.
std::string start_stream(std::uint32_t stream, std::string_view body) {
    return frame(kHeaders, kEndHeaders, stream,
                 request_block("POST", "/start", json_content_type())) +
           frame(kData, kEndStream, stream, body);
}

// Only pointers are stored, so both views must live until the field is submitted; nghttp2 copies
// them then, as no NO_COPY flag is set.
nghttp2_nv field(std::string_view name, std::string_view value, bool never_indexed) {
    return {(std::uint8_t*)name.data(), (std::uint8_t*)value.data(), name.size(), value.size(),
            std::uint8_t(never_indexed ? NGHTTP2_NV_FLAG_NO_INDEX : NGHTTP2_NV_FLAG_NONE)};
}

namespace {

// `user_data` is the `this` that the constructor gave to the session.
HeldStreams& self(void* user_data) {
    return *static_cast<HeldStreams*>(user_data);
}

}  // namespace

HeldStreams::HeldStreams(Settle settle, std::span<const nghttp2_settings_entry> settings)
    : fd_(connect_service(std::chrono::seconds(60))), settle_(settle) {
    if (fd_ < 0) throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
    // A test may start the service next: it must not inherit this connection.
    ::fcntl(fd_, F_SETFD, FD_CLOEXEC);
    nghttp2_session_callbacks* callbacks;
    nghttp2_session_callbacks_new(&callbacks);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
    nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, on_frame_send);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame_recv);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_stream_close);
    nghttp2_session_callbacks_set_on_frame_not_send_callback(callbacks, on_frame_not_send);
    nghttp2_session_client_new(&session_, callbacks, this);
    // The session keeps its own copy of the callbacks.
    nghttp2_session_callbacks_del(callbacks);
    // Only queued: the first exchange() sends it, behind the preface that nghttp2 writes for a
    // client.
    nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings.data(), settings.size());
}

HeldStreams::~HeldStreams() {
    nghttp2_session_del(session_);
    ::close(fd_);
}

// Queues one request; exchange() sends it. With `end`, HEADERS finishes the request; with no body,
// HEADERS goes alone and the stream stays open; otherwise read_body supplies `body` bytes and
// still never ends the stream.
void HeldStreams::open(std::span<const nghttp2_nv> fields, bool end, std::size_t body) {
    nghttp2_data_provider provider{};
    provider.read_callback = read_body;
    const std::int32_t id =
        end || body == 0
            ? nghttp2_submit_headers(session_, end ? NGHTTP2_FLAG_END_STREAM : NGHTTP2_FLAG_NONE,
                                     -1, nullptr, fields.data(), fields.size(), nullptr)
            : nghttp2_submit_request(session_, nullptr, fields.data(), fields.size(), &provider,
                                     nullptr);
    if (id < 0) {  // no stream left to open, after a GOAWAY say: refused
        ++unopened_;
        return;
    }
    streams_[id].body = body;
    // Several streams opened before the next PING share it, since `pings_` has not moved.
    needed_ping_ = pings_ + 1;  // an earlier PING's return no longer covers this stream
}

// One round without blocking: send what is queued, read what has come, then perhaps queue a PING
// for the next round. The callbacks below run inside the nghttp2 calls made here. Once `closed_`
// is set, later calls do nothing.
void HeldStreams::exchange() {
    if (closed_) return;
    for (;;) {
        // nghttp2 counts bytes as sent once it hands them over and keeps them valid only until its
        // next call, so what the socket does not take stays in `out_` and goes first next time.
        if (out_.empty()) {
            const std::uint8_t* data;
            const ssize_t n = nghttp2_session_mem_send(session_, &data);
            if (n < 0)
                throw std::runtime_error(std::string("nghttp2: ") + nghttp2_strerror(int(n)));
            if (n == 0) break;
            out_.assign(reinterpret_cast<const char*>(data), std::size_t(n));
        }
        const ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) return void(closed_ = true);
        out_.erase(0, std::size_t(n));
    }
    std::uint8_t in[64 * 1024];
    for (;;) {
        const ssize_t got = ::recv(fd_, in, sizeof in, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        // Zero means the service closed its side, which ends the connection just as an error does.
        if (got <= 0) return void(closed_ = true);
        if (nghttp2_session_mem_recv(session_, in, std::size_t(got)) < 0)
            throw std::runtime_error("the service broke HTTP/2");
    }
    // The PING is asked for only when no bytes are left over and the streams are done, so it
    // follows on the wire what they had to send. Its return then shows that the service has read
    // that far.
    if (out_.empty() && pings_ < needed_ping_ && streams_done()) {
        nghttp2_submit_ping(session_, NGHTTP2_FLAG_NONE, nullptr);
        ++pings_;
    }
}

// Requests that never got a stream have no entry in `streams_`, so they are counted apart.
long HeldStreams::refused() const {
    return unopened_ + std::count_if(streams_.begin(), streams_.end(),
                                     [](const auto& s) { return s.second.refused; });
}

// A stream without a status yet holds 0, so it matches no real status.
std::size_t HeldStreams::answered(unsigned status) const {
    return static_cast<std::size_t>(
        std::count_if(streams_.begin(), streams_.end(),
                      [status](const auto& s) { return s.second.status == status; }));
}

// An answer or a close is enough in either mode; Settle::sent also accepts a stream whose head and
// whole body have gone. With no streams this is true.
bool HeldStreams::streams_done() const {
    return std::all_of(streams_.begin(), streams_.end(), [this](const auto& entry) {
        const Stream& s = entry.second;
        return s.answered || s.closed ||
               (settle_ == Settle::sent && s.head_sent && s.sent == s.body);
    });
}

HeldStreams::Stream* HeldStreams::find(std::int32_t id) {
    const auto it = streams_.find(id);
    return it == streams_.end() ? nullptr : &it->second;
}

int HeldStreams::on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                           std::size_t namelen, const std::uint8_t* value, std::size_t valuelen,
                           std::uint8_t, void* user_data) {
    Stream* s = self(user_data).find(frame->hd.stream_id);
    if (s != nullptr && std::string_view((const char*)name, namelen) == ":status") {
        s->answered = true;
        // Sticky: a first digit other than 2 marks the stream refused, and nothing clears it
        // later.
        s->refused |= valuelen == 0 || value[0] != '2';
        // Builds the number digit by digit: "404" gives 4, 40, 404.
        for (std::size_t i = 0; i < valuelen; ++i)
            s->status = s->status * 10 + static_cast<unsigned>(value[i] - '0');
    }
    return 0;
}

int HeldStreams::on_frame_send(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    // Says that nghttp2 has handed the frame over, not that the service has it; exchange() checks
    // `out_` for that reason.
    if (Stream* s = self(user_data).find(frame->hd.stream_id)) s->head_sent = true;
    return 0;
}

int HeldStreams::on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    // Only returns of our own PINGs carry ACK; nghttp2 answers the service's PINGs itself.
    if (frame->hd.type == NGHTTP2_PING && (frame->hd.flags & NGHTTP2_FLAG_ACK))
        ++self(user_data).acks_;
    return 0;
}

// A stream's HEADERS that could not go, the service having said GOAWAY.
int HeldStreams::on_frame_not_send(nghttp2_session*, const nghttp2_frame* frame, int,
                                   void* user_data) {
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    // Marked closed as well, because no answer will come and streams_done() would otherwise wait
    // for one.
    if (Stream* s = self(user_data).find(frame->hd.stream_id)) s->closed = s->refused = true;
    return 0;
}

int HeldStreams::on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t error_code,
                                 void* user_data) {
    if (Stream* s = self(user_data).find(id)) {
        s->closed = true;
        // A stream answered with 200 and then reset with an error still counts as refused.
        s->refused |= error_code != NGHTTP2_NO_ERROR;
    }
    return 0;
}

// A body's next bytes, spaces, until `body` have gone; then it waits for ever.
ssize_t HeldStreams::read_body(nghttp2_session*, std::int32_t id, std::uint8_t* buf,
                               std::size_t length, std::uint32_t*, nghttp2_data_source*,
                               void* user_data) {
    // The stream is there: open() records it before any exchange() can ask for its body.
    Stream& s = *self(user_data).find(id);
    // If asked for 16384 bytes at a time, a body of 100000 goes as six full pieces and one of
    // 1696; the next call finds 0 left.
    const std::size_t n = std::min(length, s.body - s.sent);
    // Deferring without the end-of-data flag keeps the request unfinished, and nothing here
    // resumes it.
    if (n == 0) return NGHTTP2_ERR_DEFERRED;
    std::memset(buf, ' ', n);
    s.sent += n;
    return static_cast<ssize_t>(n);
}

// Waits up to `wait_ms` for any connection, then exchanges on every one whatever poll said, since
// a connection may have output queued with nothing to read.
void exchange_all(HeldConnections all, int wait_ms) {
    std::vector<pollfd> waiting;
    for (const auto& a : all) waiting.push_back(a->waiting());
    ::poll(waiting.data(), waiting.size(), wait_ms);
    for (const auto& a : all) a->exchange();
}

// Returns how many connections are still unsettled, 0 being success. The deadline is looked at
// after a round, so even a zero limit gets one exchange.
std::size_t settle(HeldConnections all, std::chrono::steady_clock::duration limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        exchange_all(all, 10);
        const auto unsettled = static_cast<std::size_t>(
            std::count_if(all.begin(), all.end(), [](const auto& a) { return !a->settled(); }));
        if (unsettled == 0 || std::chrono::steady_clock::now() > deadline) return unsettled;
    }
}

}  // namespace h2
}  // namespace test_support
