// The hub: the state that starts, stops, supervisors and output readers share, and the operations
// on it, each defined in the file of its concern. main builds one for the process's whole life;
// routes, supervisors and readers hold a reference.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "codec/start_params.hpp"
#include "hub/approval.hpp"
#include "hub/child_process.hpp"
#include "hub/launcher.hpp"
#include "limits/limits.hpp"
#include "os/launch_error.hpp"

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

// What start and stop return when their client left before their turn: nobody reads it.
inline constexpr std::string_view kNotWanted = "not carried out: the client left";

class Hub {
  public:
    // `token`: TOKEN as the service found it at start; the approved digest is it when it is set,
    // non-empty and UTF-8, else the built-in one (hub.cpp).
    explicit Hub(std::optional<std::string> token);
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    // The approved digest.
    const std::string& expected_token() const { return approved_; }

    // start.cpp: checks, stops the running core, launches the new one and starts its supervisor.
    // Blocks. Returns the reply text: empty when launched, else why nothing was launched. With
    // `wanted`, asked once OP_LOCK is held: a start nobody waits for any more does nothing.
    std::string start(StartParams params, const std::function<bool()>& wanted = {});

    // stop.cpp: retires the supervisor, kills and reaps the current core; the caller holds
    // OP_LOCK. Always returns the empty text.
    std::string stop_inner();
    // stop.cpp: POST /stop, stop_inner under OP_LOCK. Blocks until the core is reaped. With
    // `wanted`, asked once OP_LOCK is held: a stop nobody waits for any more does nothing.
    std::string stop_handler(const std::function<bool()>& wanted = {});

    // approval.cpp: the file at `path`, open and ready to launch when its digest is the approved
    // one; else why not.
    std::variant<Executable, Refusal> approve_executable(const std::string& path);

    // launcher.cpp: launches `exe` with argument 0 `params.path`, then `params.args` if present,
    // else `params.arg` alone. Inherits environment, working directory, identity and standard
    // input and output; standard error feeds LOGS through a detached reader thread. `exe` is
    // closed before returning.
    std::variant<ChildProcess, LaunchError> spawn_core(const StartParams& params, Executable exe);

    // supervisor.cpp: body of the supervisor thread of the start that handed out `epoch`. Returns
    // once retired (by a stop or a later start), when it gives up, or when a relaunch fails.
    void supervise(std::uint64_t epoch);
    // supervisor.cpp: the restart budget. Drops instants at least 60 whole seconds older than
    // `now`, refuses while 3 remain, otherwise records `now` and allows; without `now`, at the
    // current instant of the monotonic clock, read under the budget's lock.
    bool allow_restart(Instant now);
    bool allow_restart();

    // log_ring.cpp: adds the entry `message` + "\n", dropping the oldest once the ring is full.
    // The entry is built in the storage of the one it drops, so a stream of lines costs no
    // allocation per line. Callable from any thread.
    void log_message(std::string_view message);
    // log_message for each message in order, under one lock: the lines of one read of a core's
    // output.
    void log_messages(std::span<const std::string_view> messages);
    // The body of GET /logs: every entry, oldest first, joined with one "\n" between entries.
    // Joined again only after the ring has changed, so readers that ask again and again share one
    // copy.
    std::shared_ptr<const std::string> logs_body();

    // The core the hub considers current.
    Guarded<std::optional<ChildProcess>> PROCESS;
    // The record of the most recent successful start, for relaunches.
    Guarded<std::optional<StartParams>> LAST_PARAMS;
    // Instants of the automatic relaunches that still count against the budget, oldest first.
    Guarded<std::deque<Instant>> RESTART_TIMES;
    // The newest log entries, oldest first. Its lock is always the innermost one of the hub.
    Guarded<LogEntries> LOGS;
    // Serialises start and stop; guards no data.
    std::mutex OP_LOCK;
    // Advanced by every stop and every successful start; a supervisor is current while it holds
    // the value it was handed.
    std::atomic<std::uint64_t> RUN_EPOCH{0};

  private:
    const std::string approved_;
};

}  // namespace service::hub
