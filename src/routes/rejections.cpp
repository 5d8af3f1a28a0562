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
    // Reached only when kind holds none of the enumerators; without a default label, compilers can
    // warn about a new kind that has no status.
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
    // Both checks must precede rank(), which throws on an empty rejection; if both are no match,
    // so is the result.
    if (later.is_no_match()) return earlier;
    if (earlier.is_no_match()) return later;
    const unsigned sl = later.rank().status(), se = earlier.rank().status();
    // 405 is settled before the numeric comparison, where it would beat 400: an earlier 405 and a
    // later 400 give the 400, as do a later 405 and an earlier 400.
    if (se == 405) return later;
    if (sl == 405) return earlier;
    if (sl < se) return earlier;
    return later;
}

http::Reply Rejection::reply() const {
    // No kind stands for 404, so it is built here, with an empty content type and body.
    if (is_no_match()) return {404, {}, {}};
    const KnownRejection& known = rank();
    return {known.status(), http::kTextPlain, known.body()};
}

}  // namespace service::routes
