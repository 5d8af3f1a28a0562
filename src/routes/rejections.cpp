// Combining and ranking rejections: not found counts least, then method not allowed, then the
// higher status wins; on a tie the route tried later wins.
#include "routes/rejections.hpp"

namespace service::routes {

unsigned KnownRejection::status() const {
    switch (kind) {
        case RejectionKind::method_not_allowed:
            return 405;
        case RejectionKind::unsupported_media_type:
            return 415;
        case RejectionKind::body_read_error:
            return 400;
        case RejectionKind::body_deserialize_error:
            return 400;
        case RejectionKind::body_too_large:
            return 413;
    }
    return 500;
}

std::string KnownRejection::body() const {
    switch (kind) {
        case RejectionKind::method_not_allowed:
            return "HTTP method not allowed";
        case RejectionKind::unsupported_media_type:
            return "The request's content-type is not supported";
        case RejectionKind::body_read_error:
            return "Request body read error: " + detail;
        case RejectionKind::body_deserialize_error:
            return "Request body deserialize error: " + detail;
        case RejectionKind::body_too_large:
            return "Request body too large";
    }
    return {};
}

Rejection Rejection::combine(Rejection later, Rejection earlier) {
    if (later.is_no_match()) return earlier;
    if (earlier.is_no_match()) return later;
    Rejection out;
    out.value_ = Pair{std::make_unique<Rejection>(std::move(later)),
                      std::make_unique<Rejection>(std::move(earlier))};
    return out;
}

const KnownRejection& Rejection::rank() const {
    if (const auto* known = std::get_if<KnownRejection>(&value_)) return *known;
    const auto& pair = std::get<Pair>(value_);
    const KnownRejection& l = pair.later->rank();
    const KnownRejection& r = pair.earlier->rank();
    const unsigned sl = l.status(), sr = r.status();
    if (sr == 404) return l;
    if (sl == 404) return r;
    if (sr == 405) return l;
    if (sl == 405) return r;
    if (sl < sr) return r;
    return l;
}

http::Reply Rejection::reply() const {
    if (is_no_match()) return {404, {}, {}};
    const KnownRejection& known = rank();
    return {known.status(), http::kTextPlain, known.body()};
}

}  // namespace service::routes
