// Matching requests to the four routes and running their handlers. Ping and logs answer on the
// I/O thread; start and stop block, so they go out as jobs the transport runs elsewhere.
#include "routes/routes.hpp"

#include "base/overloaded.hpp"
#include "codec/start_body.hpp"
#include "hub/hub.hpp"
#include "limits/limits.hpp"
#include "routes/media_type.hpp"
#include "routes/sender_guard.hpp"

namespace service::routes {

namespace {

// What an entry does with a request it matches: take it on its head, or hold it for its body.
struct HeldForBody {};
using OnMatch = std::variant<Ping, Stop, Logs, HeldForBody>;

struct RouteEntry {
    std::string_view method;
    std::string_view segment;
    OnMatch on_match;
};

constexpr RouteEntry kTable[] = {
    {"GET", "ping", Ping{}},
    {"POST", "start", HeldForBody{}},
    {"POST", "stop", Stop{}},
    {"GET", "logs", Logs{}},
};

// The route an entry names, when it takes a request on its head alone.
std::optional<Accepted> taken_on_head(const OnMatch& on_match) {
    return std::visit(
        base::Overloaded{[](HeldForBody) -> std::optional<Accepted> { return std::nullopt; },
                         [](auto route) -> std::optional<Accepted> { return Accepted{route}; }},
        on_match);
}

http::Reply text_reply(std::string text) {
    return {200, http::kTextPlain, std::move(text)};
}

}  // namespace

bool segment_matches(std::string_view path, std::string_view word) {
    if (path.empty() || path.front() != '/') return false;
    path.remove_prefix(1);
    return path.substr(0, path.find('/')) == word;
}

Dispatch dispatch(const http::RequestHead& head) {
    // No two entries share a method and a segment, so a request that an entry other than start
    // takes outright is taken by it whatever the others say: skip building their rejections.
    for (const RouteEntry& entry : kTable) {
        if (head.method != entry.method || !segment_matches(head.path, entry.segment)) continue;
        if (auto taken = taken_on_head(entry.on_match)) return std::move(*taken);
    }
    // No other entry takes it; start may, once it has the body.
    Rejection accumulated;
    bool held = false;
    for (const RouteEntry& entry : kTable) {
        Rejection rejection;
        if (head.method != entry.method) {
            rejection = KnownRejection{RejectionKind::method_not_allowed, {}};
        } else if (!std::holds_alternative<HeldForBody>(entry.on_match) ||
                   !segment_matches(head.path, entry.segment)) {
            // no match
        } else if (head.content_type && !is_json_media_type(*head.content_type)) {
            rejection = KnownRejection{RejectionKind::unsupported_media_type, {}};
        } else {
            held = true;
        }
        accumulated = Rejection::combine(std::move(rejection), std::move(accumulated));
    }
    if (held) return NeedsBody{std::move(accumulated)};
    return Rejected{std::move(accumulated)};
}

Dispatch with_body(NeedsBody held, BodyVerdict verdict) {
    if (auto* params = std::get_if<StartParams>(&verdict))
        return Accepted{Start{std::move(*params)}};
    // The others said 405 or nothing, which rank below any body rejection wherever it stands.
    return Rejected{
        Rejection::combine(std::get<KnownRejection>(std::move(verdict)), std::move(held.others))};
}

BodyVerdict filter_start_body(http::Body body) {
    return std::visit(
        base::Overloaded{
            [](http::BodyTooLarge) -> BodyVerdict {
                return KnownRejection{RejectionKind::body_too_large, {}};
            },
            [](http::BodyReadError& error) -> BodyVerdict {
                return KnownRejection{RejectionKind::body_read_error, std::move(error.text)};
            },
            [](http::BodyBytes& received) -> BodyVerdict {
                auto decoded = codec::decode_start_body(received.bytes);
                if (auto* message = std::get_if<std::string>(&decoded))
                    return KnownRejection{RejectionKind::body_deserialize_error,
                                          std::move(*message)};
                return std::get<StartParams>(std::move(decoded));
            },
        },
        body);
}

Routes::Routes(hub::Hub& hub, std::optional<std::string> client_users)
    : hub_(hub), client_users_(std::move(client_users)) {}

http::Outcome Routes::run(Dispatch d) const {
    return std::visit(
        base::Overloaded{
            [this](Accepted& accepted) { return serve(std::move(accepted)); },
            [this](NeedsBody& held) -> http::Outcome {
                // The held route carries on with its body; the table is not run again.
                auto others = std::make_shared<NeedsBody>(std::move(held));
                return http::ReadBody{limits::kStartBodyBytes, [this, others](http::Body body) {
                                          return run(with_body(std::move(*others),
                                                               filter_start_body(std::move(body))));
                                      }};
            },
            [](Rejected& rejected) -> http::Outcome { return rejected.rejection.reply(); },
        },
        d);
}

http::Outcome Routes::serve(Accepted accepted) const {
    return std::visit(
        base::Overloaded{
            [this](Ping) -> http::Outcome { return text_reply(hub_.expected_token()); },
            [this](Logs) -> http::Outcome {
                return http::Reply{200, "text/plain", {}, hub_.logs_body()};
            },
            // Both take their place in the order of arrival here, as the request is read: a stop
            // cancels at once every start read before it, however long their digests take.
            [this](Stop) -> http::Outcome {
                return http::Job{
                    [&hub = hub_, place = hub_.stop_arrives()](const http::StillWanted& wanted) {
                        return text_reply(hub.stop_handler(wanted, place));
                    },
                    http::Lane::stop};
            },
            [this](Start& start) -> http::Outcome {
                return http::Job{[&hub = hub_, params = std::move(start.params),
                                  place = hub_.arrive()](const http::StillWanted& wanted) mutable {
                                     return text_reply(hub.start(std::move(params), wanted, place));
                                 },
                                 http::Lane::start};
            },
        },
        accepted);
}

namespace {

http::Reply forbidden() {
    return {403, http::kTextPlain, "Forbidden"};
}

// What serves a connection whose user CLIENT_USERS leaves out: every request is refused.
class RefuseAll final : public http::Application {
  public:
    http::Outcome on_head(const http::RequestHead&) const override { return forbidden(); }
};

}  // namespace

const http::Application* Routes::admit(const http::ClientUser& client_user) const {
    static const RefuseAll refuse_all;
    switch (admission(client_users_, client_user)) {
        case Admitted::served:
            return this;
        case Admitted::refused:
            return &refuse_all;
        case Admitted::closed:
            return nullptr;
    }
    return nullptr;  // no other value: closed unanswered all the same
}

http::Outcome Routes::on_head(const http::RequestHead& head) const {
    if (!sender_allowed(head)) return forbidden();
    return run(dispatch(head));
}

}  // namespace service::routes
