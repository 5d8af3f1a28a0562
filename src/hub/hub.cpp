// The hub's construction: which digest it approves.
#include "hub/hub.hpp"

#include "build_config.hpp"
#include "codec/utf8.hpp"

namespace service::hub {

namespace {

std::string approved_digest(const std::optional<std::string>& token) {
    if (token && !token->empty() && codec::is_utf8(*token)) return *token;
    return build::kApprovedDigest;
}

}  // namespace

Hub::Hub(std::optional<std::string> token) : approved_(approved_digest(token)) {}

}  // namespace service::hub
