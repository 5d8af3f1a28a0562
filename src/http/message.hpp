// The values that cross between the transport and the application: a request head, a body,
// a reply, and what the application wants done next.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace service::http {

// The media type of the service's plain-text replies, its error replies among them.
inline constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";

// What the application sees of a request before its body. Views into the session's buffers.
struct RequestHead {
    std::string_view method;
    std::string_view path;                         // the target without its query
    std::optional<std::string_view> content_type;  // the first Content-Type, if any
    // The authority the request names: an absolute-form target's, else Host; in HTTP/2
    // :authority, else host.
    std::optional<std::string_view> authority;
    std::optional<std::string_view> host;    // HTTP/2: a host field sent beside :authority
    std::optional<std::string_view> origin;  // the first Origin, if any
    bool repeated_origin = false;            // more than one Origin field
};

// The request body as received: the bytes, or why they could not all be had.
struct BodyBytes {
    std::string bytes;
};
struct BodyReadError {
    std::string text;  // the transport's description of the broken transfer
};
struct BodyTooLarge {};  // stopped at the application's bound
using Body = std::variant<BodyBytes, BodyReadError, BodyTooLarge>;

// A reply; the transport adds date and content-length.
struct Reply {
    unsigned status = 200;
    std::string_view content_type;  // empty: no content-type header
    std::string body;
    // When set, the body instead of `body`: bytes shared with other replies, never copied.
    std::shared_ptr<const std::string> shared_body = {};

    // The bytes of the body, whichever member holds them.
    std::string_view body_bytes() const {
        return shared_body ? std::string_view(*shared_body) : std::string_view(body);
    }
};

struct ReadBody;

// Whether the client still waits for a job's reply: false once its stream was reset or its
// connection closed. Asked by the job where giving up is still cheap (before taking a lock).
using StillWanted = std::function<bool()>;

// Where a job runs. A start waits for the file system (a path lookup that never returns) and
// reads up to a gigabyte; a stop waits only for the operation lock, which no start holds across
// either. On a lane of its own, with a thread of its own, a stop is never queued behind starts.
enum class Lane { start, stop };

// Work that blocks: run away from the I/O threads, then send the reply it returns.
struct Job {
    std::function<Reply(const StillWanted&)> run;
    Lane lane = Lane::start;
};

// What the application decides on a head or a body: send a reply now, read the body, or run a job.
using Outcome = std::variant<Reply, ReadBody, Job>;

// Read the body, up to `limit` bytes, and hand it to `then`, which carries on from where the head
// left off.
struct ReadBody {
    std::size_t limit;
    std::function<Outcome(Body)> then;
};

// The user that holds the client's end of a new connection, looked up only when asked for.
using ClientUser = std::function<std::optional<uid_t>()>;

// The request handler the transport serves; it knows nothing about sockets.
class Application {
  public:
    virtual ~Application() = default;
    virtual Outcome on_head(const RequestHead& head) const = 0;
};

// The application that serves a new connection, judged once as it is accepted; nothing when the
// connection is to be closed unanswered.
using Admission = std::function<const Application*(const ClientUser& client_user)>;

// Every connection served by `app`, its user never looked up.
inline Admission admit_all(const Application& app) {
    return [&app](const ClientUser&) { return &app; };
}

}  // namespace service::http
