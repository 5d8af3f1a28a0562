// The values that cross between the transport and the application: a request head, a body,
// a reply, and what the application wants done next.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace service::http {

// What the application sees of a request before its body. Views into the session's buffers.
struct RequestHead {
    std::string_view method;
    std::string_view path;                         // the target without its query
    std::optional<std::string_view> content_type;  // the first Content-Type, if any
    std::optional<std::string_view> host;          // Host, or :authority in HTTP/2
    std::optional<std::string_view> origin;        // the first Origin, if any
};

// The request body as received: the bytes, or why they could not all be had.
struct Body {
    std::string bytes;
    std::optional<std::string> read_error;  // the transport's description of a broken transfer
    bool too_large = false;                 // stopped at the application's bound
};

// A reply; the transport adds date and content-length.
struct Reply {
    unsigned status = 200;
    std::string_view content_type;  // empty: no content-type header
    std::string body;
    // When set, the body instead of `body`: bytes shared with other replies, never copied.
    std::shared_ptr<const std::string> shared_body = {};

    std::string_view body_bytes() const {
        return shared_body ? std::string_view(*shared_body) : std::string_view(body);
    }
};

// What the application decides on a head or a body.
struct Outcome {
    enum class Kind {
        reply,      // send `reply` now
        read_body,  // read the body (up to body_limit) and call on_body
        blocking,   // run `job` away from the I/O threads and send what it returns
    };
    Kind kind = Kind::reply;
    Reply reply;
    std::function<Reply()> job;
};

// The request handler the transport serves; it knows nothing about sockets.
class Application {
  public:
    virtual ~Application() = default;
    virtual Outcome on_head(const RequestHead& head) const = 0;
    virtual Outcome on_body(const RequestHead& head, Body body) const = 0;
    // The most body bytes on_body is ever handed.
    virtual std::size_t body_limit() const = 0;
};

}  // namespace service::http
