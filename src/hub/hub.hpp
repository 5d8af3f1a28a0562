// The hub: the state that starts, stops and the supervisor share, and the operations on it, each
// defined in the file of its concern. Every hub can end: its destructor stops its core and waits
// for its supervisors; output readers share only its log ring.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/mutex.hpp"
#include "base/thread_annotations.hpp"
#include "codec/start_params.hpp"
#include "hub/child_process.hpp"
#include "hub/restart_budget.hpp"

namespace service::hub {

using codec::StartParams;
class LogRing;

// What start and stop return when their client left before their turn: nobody reads it.
inline constexpr std::string_view kNotWanted = "not carried out: the client left";

// The place of a start or a stop in the order the requests arrived in: a stop cancels every
// start that arrived before it and has not launched yet.
using Arrival = std::uint64_t;

class Hub {
  public:
    // `token`: TOKEN as the service found it at start; the approved digest is it when it is set,
    // non-empty and UTF-8, else the built-in one (hub.cpp).
    explicit Hub(std::optional<std::string> token);
    // Retires the supervisor, kills and reaps the current core and waits until every supervisor
    // thread it started has ended; waits for a start or stop in progress first. Output readers
    // still draining a pipe keep the log ring alive by themselves.
    ~Hub();
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    // The approved digest.
    const std::string& expected_token() const { return approved_; }

    // The next place in the order of arrival: taken by a start or a stop as its request arrives,
    // before it waits for anything.
    Arrival arrive() { return ARRIVALS.fetch_add(1) + 1; }
    // A stop's arrival: its place, with every start that arrived before it cancelled at once,
    // whenever the stop itself gets to run.
    Arrival stop_arrives();

    // start.cpp: checks, stops the running core, launches the new one and starts its supervisor.
    // Blocks. Returns the reply text: empty when launched, else why nothing was launched. With
    // `wanted`, asked once OP_LOCK is held: a start nobody waits for any more does nothing.
    // `arrived`: its place (arrive()), taken on entry when not given; a stop that arrived later
    // and came before the launch cancels it.
    std::string start(StartParams params, const std::function<bool()>& wanted = {},
                      std::optional<Arrival> arrived = {}) EXCLUDES(OP_LOCK);

    // stop.cpp: POST /stop. Cancels the starts that arrived before it, at once, then runs
    // stop_inner under OP_LOCK. Blocks until the core is reaped. With `wanted`, asked once
    // OP_LOCK is held: a stop nobody waits for any more stops nothing (its cancels stand).
    // `arrived`: as for start.
    std::string stop_handler(const std::function<bool()>& wanted = {},
                             std::optional<Arrival> arrived = {}) EXCLUDES(OP_LOCK);

    // The body of GET /logs (log_ring.hpp).
    std::shared_ptr<const std::string> logs_body();

  private:
    friend class HubPeer;  // tests/hub/hub_peer.hpp: reads the state and stages races

    enum class Poll { retired, running, ended };

    // stop.cpp: retires the supervisor, kills and reaps the current core. Always returns the
    // empty text.
    std::string stop_inner() REQUIRES(OP_LOCK) EXCLUDES(process_mutex_);
    // stop.cpp: cancels the starts placed before `place` that have not launched.
    void cancel_starts_before(Arrival place);
    // stop.cpp: advances RUN_EPOCH and wakes a supervisor waiting out its second, so that a
    // retired one ends at once unless it is relaunching.
    void retire() EXCLUDES(wake_mutex_);
    // start.cpp: starts a supervisor thread for `epoch`, counted until it ends.
    void start_supervisor(std::uint64_t epoch) EXCLUDES(wake_mutex_);

    // supervisor.cpp: body of the supervisor thread of the start that handed out `epoch`. Returns
    // once retired (by a stop, a later start or the hub's end), when it gives up, or when a
    // relaunch fails. The supervisor never takes OP_LOCK: the hub's end holds it while it waits
    // for every supervisor to end.
    void supervise(std::uint64_t epoch) EXCLUDES(OP_LOCK);
    bool is_current(std::uint64_t epoch) const { return RUN_EPOCH.load() == epoch; }
    // One second, or less when this supervisor is retired meanwhile: then false.
    bool wait_one_second(std::uint64_t epoch) EXCLUDES(wake_mutex_);
    Poll poll_core(std::uint64_t epoch) EXCLUDES(process_mutex_);
    // The restart budget at the current instant of the monotonic clock, read under its lock.
    bool allow_restart() EXCLUDES(restart_times_mutex_);
    void give_up(std::uint64_t epoch) EXCLUDES(process_mutex_);
    std::optional<StartParams> last_params() EXCLUDES(last_params_mutex_);
    bool adopt(std::uint64_t epoch, ChildProcess core) EXCLUDES(process_mutex_);

    // Below OP_LOCK the locks are taken one at a time, except that LOGS may be taken with
    // process_mutex_ held: LOGS is shared with the output readers, so it is always the innermost.

    // Serialises start, stop and the hub's end; guards no data.
    base::Mutex OP_LOCK;
    // The core the hub considers current.
    base::Mutex process_mutex_ ACQUIRED_AFTER(OP_LOCK);
    std::optional<ChildProcess> PROCESS GUARDED_BY(process_mutex_);
    // The record of the most recent successful start, for relaunches.
    base::Mutex last_params_mutex_ ACQUIRED_AFTER(OP_LOCK);
    std::optional<StartParams> LAST_PARAMS GUARDED_BY(last_params_mutex_);
    // The relaunches that still count against the budget.
    base::Mutex restart_times_mutex_ ACQUIRED_AFTER(OP_LOCK);
    RestartBudget RESTART_TIMES GUARDED_BY(restart_times_mutex_);
    // Advanced by every stop and every successful start, under OP_LOCK; read without a lock. A
    // supervisor is current while it holds the value it was handed.
    std::atomic<std::uint64_t> RUN_EPOCH{0};
    // The last place handed out, and the latest place of a stop that has arrived: a start whose
    // place is below it launches nothing. Both only grow; no lock.
    std::atomic<Arrival> ARRIVALS{0};
    std::atomic<Arrival> STOPPED_AT{0};
    // The newest log entries, shared with the readers.
    const std::shared_ptr<LogRing> LOGS;
    // A supervisor waits out its second on wake_; retire takes wake_mutex_ after advancing
    // RUN_EPOCH, so that no supervisor misses the wake-up between its check and its wait.
    base::Mutex wake_mutex_ ACQUIRED_AFTER(OP_LOCK);
    base::CondVar wake_;
    // Supervisor threads not yet ended. They are detached, so that a start never waits for a
    // retired one still relaunching; the hub's end waits on supervisors_ended_ instead of joining.
    std::size_t supervisors_ GUARDED_BY(wake_mutex_) = 0;
    base::CondVar supervisors_ended_;
    const std::string approved_;
};

}  // namespace service::hub
