// The hub's process-wide state: each static with its own guard, created on first use.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "service/hub/child_process.hpp"
#include "service/hub/start_params.hpp"
#include "service/hub/utf8.hpp"

namespace service::hub {

// A value and the mutex that guards it; only ever used by locking, touching, unlocking.
template <class T>
struct Guarded {
    std::mutex mutex;
    T value;
};

// An instant of the monotonic clock that the restart budget counts in.
using Instant = std::chrono::steady_clock::time_point;

// The core the hub considers current.
Guarded<std::optional<ChildProcess>>& PROCESS();
// The record of the most recent successful start, for relaunches.
Guarded<std::optional<StartParams>>& LAST_PARAMS();
// Instants of the automatic relaunches that still count against the budget, oldest first.
Guarded<std::deque<Instant>>& RESTART_TIMES();
// Serialises start and stop; guards no data.
std::mutex& OP_LOCK();
// Advanced by every stop and every successful start; a supervisor is current while it holds the
// value it was handed.
inline std::atomic<std::uint64_t> RUN_EPOCH{0};

// The approved digest: TOKEN when set, non-empty and UTF-8, else the built-in one.
std::string expected_token();

}  // namespace service::hub
