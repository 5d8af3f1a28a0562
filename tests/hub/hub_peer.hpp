// The tests' view of a hub's private state: what a case reads after an operation, the budget it
// spends beforehand, and the locks that stage a stop in the middle of a relaunch.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "hub/hub.hpp"

namespace service::hub {

class HubPeer {
  public:
    explicit HubPeer(Hub& hub) : hub_(hub) {}

    std::optional<pid_t> current_pid() const {
        std::lock_guard lock(hub_.PROCESS.mutex);
        if (!hub_.PROCESS.value) return std::nullopt;
        return hub_.PROCESS.value->pid();
    }

    std::optional<StartParams> last_params() const { return hub_.last_params(); }

    std::uint64_t run_epoch() const { return hub_.RUN_EPOCH.load(); }

    std::size_t restart_count() const {
        std::lock_guard lock(hub_.RESTART_TIMES.mutex);
        return hub_.RESTART_TIMES.value.recorded().size();
    }

    // Records `n` relaunches at the current instant, as the supervisor would.
    void spend_restarts(std::size_t n) const {
        std::lock_guard lock(hub_.RESTART_TIMES.mutex);
        const Instant now = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < n; ++i) hub_.RESTART_TIMES.value.allow(now);
    }

    // Holds OP_LOCK, as a stop handler would, then LAST_PARAMS: a supervisor that has spent its
    // budget waits there, before its launch, until the holder is gone.
    struct RelaunchHeld {
        std::unique_lock<std::mutex> op;
        std::unique_lock<std::mutex> params;
    };
    RelaunchHeld hold_relaunch() const {
        std::unique_lock op(hub_.OP_LOCK);
        std::unique_lock params(hub_.LAST_PARAMS.mutex);
        return {std::move(op), std::move(params)};
    }

    // The stop itself, for a caller holding OP_LOCK.
    std::string stop_inner() const { return hub_.stop_inner(); }

  private:
    Hub& hub_;
};

}  // namespace service::hub
