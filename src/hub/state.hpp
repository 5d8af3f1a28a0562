// The hub's process-wide state: each static with its own guard, created on first use.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "hub/child_process.hpp"
#include "hub/start_params.hpp"
#include "limits/limits.hpp"

namespace service::hub {

// A value and the mutex that guards it; only ever used by locking, touching, unlocking.
template <class T>
struct Guarded {
    std::mutex mutex;
    T value;
};

// An instant of the monotonic clock that the restart budget counts in.
using Instant = std::chrono::steady_clock::time_point;

// What LOGS holds: a fixed array of slots, so adding an entry never grows it, each entry a message
// followed by "\n"; and the entries as last joined for GET /logs. Only log_ring.cpp touches it.
struct LogEntries {
    std::array<std::string, limits::kLogEntries> slots;
    std::size_t head = 0;                     // slot of the oldest entry
    std::size_t count = 0;                    // entries held
    std::uint64_t changes = 0;                // entries added so far
    std::shared_ptr<const std::string> body;  // every entry joined, as of `body_changes`
    std::uint64_t body_changes = 0;
};

// The core the hub considers current.
Guarded<std::optional<ChildProcess>>& PROCESS();
// The record of the most recent successful start, for relaunches.
Guarded<std::optional<StartParams>>& LAST_PARAMS();
// Instants of the automatic relaunches that still count against the budget, oldest first.
Guarded<std::deque<Instant>>& RESTART_TIMES();
// The newest log entries, oldest first. Its lock is always the innermost one of the hub.
Guarded<LogEntries>& LOGS();
// Serialises start and stop; guards no data.
std::mutex& OP_LOCK();
// Advanced by every stop and every successful start; a supervisor is current while it holds the
// value it was handed.
inline std::atomic<std::uint64_t> RUN_EPOCH{0};

// The approved digest: TOKEN when set, non-empty and UTF-8, else the built-in one.
std::string expected_token();

}  // namespace service::hub
