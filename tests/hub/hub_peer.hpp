// The tests' view of a hub's private state: what a case reads after an operation, the budget it
// spends beforehand, and the locks that stage a stop in the middle of a relaunch.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "base/mutex.hpp"
#include "base/thread_annotations.hpp"
#include "hub/hub.hpp"

namespace service::hub {

class HubPeer {
  public:
    explicit HubPeer(Hub& hub) : hub_(hub) {}

    std::optional<pid_t> current_pid() const {
        base::MutexLock lock(hub_.process_mutex_);
        if (!hub_.PROCESS) return std::nullopt;
        return hub_.PROCESS->pid();
    }

    std::optional<StartParams> last_params() const { return hub_.last_params(); }

    std::uint64_t run_epoch() const { return hub_.RUN_EPOCH.load(); }

    std::size_t restart_count() const {
        base::MutexLock lock(hub_.restart_times_mutex_);
        return hub_.RESTART_TIMES.recorded().size();
    }

    // Records `n` relaunches at the current instant, as the supervisor would.
    void spend_restarts(std::size_t n) const {
        base::MutexLock lock(hub_.restart_times_mutex_);
        const Instant now = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < n; ++i) hub_.RESTART_TIMES.allow(now);
    }

    // Holds OP_LOCK, as a stop handler would, then LAST_PARAMS' lock: a supervisor that has spent
    // its budget waits there, before its launch, until the holder is gone.
    struct RelaunchHeld {
        std::unique_lock<base::Mutex> op;
        std::unique_lock<base::Mutex> params;
    };
    RelaunchHeld hold_relaunch() const {
        std::unique_lock op(hub_.OP_LOCK);
        std::unique_lock params(hub_.last_params_mutex_);
        return {std::move(op), std::move(params)};
    }

    // The stop itself, for a caller holding OP_LOCK (the analysis cannot see a lock that
    // hold_relaunch handed back).
    std::string stop_inner() const NO_THREAD_SAFETY_ANALYSIS { return hub_.stop_inner(); }

  private:
    Hub& hub_;
};

}  // namespace service::hub
