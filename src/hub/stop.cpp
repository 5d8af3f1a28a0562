// Stopping the core: retire the supervisor first, then kill and reap under the PROCESS lock.
#include <mutex>
#include <optional>
#include <utility>

#include "hub/hub.hpp"

namespace service::hub {

void Hub::retire() {
    RUN_EPOCH.fetch_add(1);
    // Empty: a supervisor that checked the epoch before the advance is waiting by the time this
    // lock is ours, so the notification reaches it.
    { std::lock_guard lock(wake_mutex_); }
    wake_.notify_all();
}

std::string Hub::stop_inner() {
    // Before the lock: a supervisor that takes PROCESS after us sees that it is retired.
    retire();
    std::lock_guard lock(PROCESS.mutex);
    if (std::optional<ChildProcess> core = std::exchange(PROCESS.value, std::nullopt)) {
        // Errors mean the core is gone already or was reaped elsewhere; either way it is not
        // running.
        core->kill();
        core->wait();
    }
    return {};
}

std::string Hub::stop_handler(const std::function<bool()>& wanted) {
    std::lock_guard lock(OP_LOCK);
    if (wanted && !wanted()) return std::string(kNotWanted);
    return stop_inner();
}

}  // namespace service::hub
