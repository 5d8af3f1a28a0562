// Rejections: what a route yields when it does not take a request, how they combine across the
// route table, which one is reported, and the error reply built from it.
#pragma once

#include <optional>
#include <string>

#include "http/message.hpp"

namespace service::routes {

enum class RejectionKind {
    method_not_allowed,      // 405
    unsupported_media_type,  // 415
    body_read_error,         // 400, with the transport's description
    body_deserialize_error,  // 400, with the decode message
    body_too_large,          // 413, our bound on the start body
};

// A rejection of a known kind, with its detail text where the kind has one.
struct KnownRejection {
    RejectionKind kind;
    std::string detail;

    unsigned status() const;
    std::string body() const;
};

// No match, or the known rejection that ranks highest among those combined so far.
class Rejection {
  public:
    Rejection() = default;  // no match
    Rejection(KnownRejection known) : winner_(std::move(known)) {}

    // The accumulated rejection after one more route has rejected: the one of the two that ranks.
    static Rejection combine(Rejection later, Rejection earlier);

    bool is_no_match() const { return !winner_; }
    // The one known rejection that is reported; not for no match.
    const KnownRejection& rank() const { return winner_.value(); }
    // The error reply for the final rejection.
    http::Reply reply() const;

  private:
    std::optional<KnownRejection> winner_;
};

}  // namespace service::routes
