// The route table: GET /ping, POST /start, POST /stop, GET /logs, tried in that order.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "codec/start_params.hpp"
#include "http/message.hpp"
#include "routes/client_users.hpp"
#include "routes/rejections.hpp"

namespace service::hub {
class Hub;
}

namespace service::routes {

using codec::StartParams;

// True when the first segment of `path` (after its leading "/", up to the next "/" or the end)
// is exactly `word`. Nothing after the segment is looked at.
bool segment_matches(std::string_view path, std::string_view word);

// The routes that take a request on its head alone.
struct Ping {};
struct Stop {};
struct Logs {};
// Start takes a request with the record its body decoded to.
struct Start {
    StartParams params;
};

// A route takes the request.
using Accepted = std::variant<Ping, Start, Stop, Logs>;

// A route (start) decides only once it has the body; the rest of the table has spoken.
struct NeedsBody {
    Rejection others;  // what the other routes said, combined
};

// No route takes the request: what the routes said, combined.
struct Rejected {
    Rejection rejection;
};

// Where a request ends in the table.
using Dispatch = std::variant<Accepted, NeedsBody, Rejected>;

// What the start route's body filter found, once the body has been received.
using BodyVerdict = std::variant<StartParams, KnownRejection>;

// Runs the table on a request head; the start route stops at its body filter (NeedsBody).
Dispatch dispatch(const http::RequestHead& head);

// Where a request held for its body ends once the route's body filter has spoken, beside what
// the other routes said.
Dispatch with_body(NeedsBody held, BodyVerdict verdict);

// The start route's body filter after receipt: the decoded record or its rejection.
BodyVerdict filter_start_body(http::Body body);

// The service's request handler: the table above and its four handlers, run on `hub`.
// `client_users`: CLIENT_USERS as the service found it at start (see client_users.hpp).
class Routes final : public http::Application {
  public:
    Routes(hub::Hub& hub, std::optional<std::string> client_users);

    // The admission the server is given: this table, one that refuses every request, or
    // nothing, as `admission` (client_users.hpp) judges the connection's user.
    const http::Application* admit(const http::ClientUser& client_user) const;
    http::Outcome on_head(const http::RequestHead& head) const override;

  private:
    http::Outcome run(Dispatch d) const;
    http::Outcome serve(Accepted accepted) const;

    hub::Hub& hub_;
    const ClientUsers client_users_;
};

}  // namespace service::routes
