// Stopping the core: retire the supervisor first, then kill and reap under the PROCESS lock.
#include <optional>
#include <utility>

#include "hub/hub.hpp"
#include "os/termination.hpp"

namespace service::hub {

void Hub::retire() {
    RUN_EPOCH.fetch_add(1);
    // Empty: a supervisor that checked the epoch before the advance is waiting by the time this
    // lock is ours, so the notification reaches it.
    { base::MutexLock lock(wake_mutex_); }
    wake_.notify_all();
}

std::string Hub::stop_inner() {
    // Before the lock: a supervisor that takes PROCESS after us sees that it is retired.
    retire();
    base::MutexLock lock(process_mutex_);
    // The core and every process of its group: a core's children die with it.
    if (std::optional<ChildProcess> core = std::exchange(PROCESS, std::nullopt)) {
        os::set_core_group(0);  // before the reap: the group's id is free once it is done
        core->end();
    }
    return {};
}

void Hub::cancel_starts_before(Arrival place) {
    Arrival seen = STOPPED_AT.load();
    while (seen < place && !STOPPED_AT.compare_exchange_weak(seen, place)) {
    }
}

Arrival Hub::stop_arrives() {
    const Arrival place = arrive();
    cancel_starts_before(place);
    return place;
}

std::string Hub::stop_handler(const std::function<bool()>& wanted, std::optional<Arrival> arrived) {
    // Before the lock, so that a start digesting or waiting for it meanwhile is cancelled.
    cancel_starts_before(arrived ? *arrived : arrive());
    base::MutexLock lock(OP_LOCK);
    if (wanted && !wanted()) return std::string(kNotWanted);
    return stop_inner();
}

}  // namespace service::hub
