// Helpers for end-to-end tests: the real service binary on its fixed port, raw HTTP/1 over a
// socket, and curl for HTTP/2 with prior knowledge.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/poll.hpp"
#include "support/wire.hpp"

namespace e2e {

using namespace std::chrono_literals;

using test_support::eventually;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
namespace http2 = test_support::h2;  // (h2 is the curl client below)

// A running service process, killed when the object goes.
class Service {
  public:
    struct Options {
        std::map<std::string, std::string> env;  // added to the test's own environment
        bool close_standard_descriptors = false;
        bool wait_until_listening = true;
        std::optional<unsigned> descriptor_limit;     // soft and hard
        std::optional<rlim_t> soft_descriptor_limit;  // soft alone, below the hard limit
        std::vector<int> ignored_signals;             // as a shell's `trap '' ...` leaves them
        bool own_session = false;  // as a service manager starts it: no controlling terminal
    };
    Service() : Service(Options{}) {}
    explicit Service(Options options);
    ~Service();
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    pid_t pid() const { return pid_; }
    // Waits for the process to end and returns its wait status.
    std::optional<int> wait_exit(std::chrono::milliseconds limit = 10s);
    // What it wrote to standard error so far.
    std::string stderr_text() const;

  private:
    pid_t pid_ = -1;
    std::string stderr_path_;
};

struct Response {
    std::string status_line;
    unsigned status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // names as sent
    std::string body;

    // The value of the first header of that name, compared case-insensitively.
    std::optional<std::string> header(std::string_view name) const;
    std::size_t count(std::string_view name) const;
};

// A TCP connection to 127.0.0.1:47890.
class Connection {
  public:
    // A `receive_buffer` (SO_RCVBUF, bytes) makes the service's sends block sooner.
    explicit Connection(int receive_buffer = 0);
    ~Connection();
    bool ok() const { return fd_ >= 0; }
    // False when the connection broke before every byte was sent.
    bool send(std::string_view bytes);
    void shutdown_write();
    // Reads one HTTP/1 response (framed by content-length); nothing on EOF or timeout.
    // With `no_body` (a reply to HEAD) the content-length is not followed by a body.
    std::optional<Response> read_response(std::chrono::milliseconds limit = 10s,
                                          bool no_body = false);
    // True when the peer has closed the connection (reads EOF) within the limit.
    bool closed_by_peer(std::chrono::milliseconds limit = 10s);
    // Bytes that have arrived and wait to be read.
    std::size_t pending() const;
    int fd() const { return fd_; }

  private:
    // Appends what arrives before `deadline`: 1 when bytes came, 0 at the end of the stream (or a
    // reset), -1 when nothing came in time.
    int receive(std::chrono::steady_clock::time_point deadline);
    int fd_ = -1;
    std::string buffer_;
};

// The bytes of an HTTP/1.1 request to the service: the request line, host, each of `headers`
// (without its CRLF), the blank line, then `body`, as they are: a length or chunking is one of
// `headers`, which need not match the body (a test may send the rest later, or never).
std::string http1_request(std::string_view method, std::string_view target,
                          const std::vector<std::string>& headers = {}, std::string_view body = {});

// The head of POST /start declaring a JSON body of `length` bytes.
std::string start_head(std::size_t length);

// One HTTP/1.1 request on a new connection.
std::optional<Response> http1(std::string_view method, std::string_view target,
                              std::string_view body = {},
                              std::vector<std::string> extra_headers = {});

// Runs curl with the given arguments after "-s -i" and parses the response it prints; with
// `as_user`, as that user (by name or uid) in its own group alone, which takes root.
std::optional<Response> curl(const std::vector<std::string>& args, std::string_view as_user = {});

// HTTP/2 with prior knowledge through curl.
std::optional<Response> h2(std::string_view method, std::string_view target,
                           std::string_view body = {}, std::vector<std::string> extra_headers = {});

using Fields = std::vector<std::pair<std::string, std::string>>;

// HTTP/2 with prior knowledge, sending these header fields as they stand (pseudo-headers
// included, in this order) and the body, if any, then the trailer fields, if any, in a HEADERS
// frame that ends the stream. Nothing when the stream was reset.
std::optional<Response> h2_fields(const Fields& fields, std::string_view body = {},
                                  const Fields& trailers = {});

// Runs a shell command and returns its standard output.
std::string run(const std::string& command);

// The SHA-256 of a file as lowercase hex.
std::string sha256_of(const std::string& path);

}  // namespace e2e
