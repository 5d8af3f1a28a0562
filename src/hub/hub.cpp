// The hub's construction (which digest it approves), its end, and the log it shares.
#include "hub/hub.hpp"

#include "build_config.hpp"
#include "codec/utf8.hpp"
#include "hub/log_ring.hpp"

namespace service::hub {

namespace {

std::string approved_digest(const std::optional<std::string>& token) {
    if (token && !token->empty() && codec::is_utf8(*token)) return *token;
    return build::kApprovedDigest;
}

}  // namespace

Hub::Hub(std::optional<std::string> token)
    : LOGS(std::make_shared<LogRing>()), approved_(approved_digest(token)) {}

Hub::~Hub() {
    base::MutexLock op_lock(OP_LOCK);
    stop_inner();
    // Retired, each supervisor ends within its current step: a wait cut short, or a relaunch
    // whose core it kills at once.
    base::MutexLock lock(wake_mutex_);
    while (supervisors_ != 0) supervisors_ended_.wait(wake_mutex_);
}

std::shared_ptr<const std::string> Hub::logs_body() {
    return LOGS->body();
}

}  // namespace service::hub
