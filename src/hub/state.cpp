// The hub statics. Function-local statics give thread-safe creation on first use; they are never
// destroyed, since detached hub threads may use them until the process ends.
#include "hub/state.hpp"

#include <cstdlib>

#include "build_config.hpp"
#include "hub/utf8.hpp"

namespace service::hub {

namespace {
template <class T>
T& leaked() {
    static T* value = new T();
    return *value;
}
}  // namespace

Guarded<std::optional<ChildProcess>>& PROCESS() {
    return leaked<Guarded<std::optional<ChildProcess>>>();
}
Guarded<std::optional<StartParams>>& LAST_PARAMS() {
    return leaked<Guarded<std::optional<StartParams>>>();
}
Guarded<std::deque<Instant>>& RESTART_TIMES() {
    return leaked<Guarded<std::deque<Instant>>>();
}
Guarded<LogEntries>& LOGS() {
    return leaked<Guarded<LogEntries>>();
}
std::mutex& OP_LOCK() {
    return leaked<std::mutex>();
}

std::string expected_token() {
    // getenv is read on every call on purpose: TOKEN may change the answer without a restart.
    const char* token = std::getenv("TOKEN");
    if (token != nullptr && *token != '\0' && is_utf8(token)) return token;
    return build::kApprovedDigest;
}

}  // namespace service::hub
