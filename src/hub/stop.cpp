// Stopping the core: retire the supervisor first, then kill and reap under the PROCESS lock.
#include "hub/stop.hpp"

#include <mutex>
#include <optional>
#include <utility>

#include "hub/state.hpp"

namespace service::hub {

std::string stop_inner() {
    // Before the lock: a supervisor that takes PROCESS after us sees that it is retired.
    RUN_EPOCH.fetch_add(1);
    auto& process = PROCESS();
    std::lock_guard lock(process.mutex);
    if (std::optional<ChildProcess> core = std::exchange(process.value, std::nullopt)) {
        // Errors mean the core is gone already or was reaped elsewhere; either way it is not
        // running.
        core->kill();
        core->wait();
    }
    return {};
}

std::string stop_handler() {
    std::lock_guard lock(OP_LOCK());
    return stop_inner();
}

}  // namespace service::hub
