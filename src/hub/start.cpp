// The start operation: checks and the digest, then under OP_LOCK stop, launch, record,
// supervise.
#include <variant>

#include "base/thread.hpp"
#include "hub/approval.hpp"
#include "hub/arg_policy.hpp"
#include "hub/hub.hpp"
#include "hub/launcher.hpp"
#include "hub/log_ring.hpp"
#include "hub/thread_failure.hpp"
#include "os/termination.hpp"

namespace service::hub {

namespace {

// The reply and the log entry of a start that a later stop cancelled before it launched: the
// client that pressed stop while this start was on its way gets no core.
constexpr std::string_view kCancelledByStop =
    "not launched: a stop arrived after this start and cancelled it";

}  // namespace

std::string Hub::start(StartParams params, const std::function<bool()>& wanted,
                       std::optional<Arrival> arrived) {
    const Arrival place = arrived ? *arrived : arrive();
    auto cancelled = [&] {
        if (STOPPED_AT.load() < place) return false;
        LOGS->add(kCancelledByStop);
        return true;
    };
    // Asked before the digest and again once the lock is ours: a client that left costs neither.
    if (wanted && !wanted()) return std::string(kNotWanted);
    if (cancelled()) return std::string(kCancelledByStop);
    if (params.args) {
        if (auto reason = check_args(*params.args)) return "invalid args: " + *reason;
    }

    // The digest reads up to limits::kProgramBytes: outside OP_LOCK, so that no stop waits for
    // it. The file stays open, and held against writers, until it is launched under the lock.
    auto approved = approve_executable(params.path, approved_);
    if (auto* refusal = std::get_if<Refusal>(&approved)) return refusal_text(*refusal, approved_);

    base::MutexLock op_lock(OP_LOCK);
    if (wanted && !wanted()) return std::string(kNotWanted);
    // Under the lock: a stop that arrived later and has not run yet runs after this launch, and
    // one that arrived later has marked STOPPED_AT before it waits for the lock.
    if (cancelled()) return std::string(kCancelledByStop);

    stop_inner();
    {
        base::MutexLock lock(restart_times_mutex_);
        RESTART_TIMES.clear();
    }

    auto launched = spawn_core(params, std::move(std::get<Executable>(approved)), LOGS);
    if (auto* error = std::get_if<LaunchError>(&launched)) {
        std::string text = error->text();
        LOGS->add(text);
        return text;
    }

    // The supervisor relies on this order: when it starts, the records describe its core and
    // RUN_EPOCH holds its value.
    {
        base::MutexLock lock(last_params_mutex_);
        LAST_PARAMS = std::move(params);
    }
    {
        base::MutexLock lock(process_mutex_);
        PROCESS = std::move(std::get<ChildProcess>(launched));
        os::set_core_group(PROCESS->pid());
    }
    start_supervisor(RUN_EPOCH.fetch_add(1) + 1);
    return {};
}

void Hub::start_supervisor(std::uint64_t epoch) {
    {
        base::MutexLock lock(wake_mutex_);
        ++supervisors_;
    }
    const int error = base::start_detached([this, epoch] {
        supervise(epoch);
        base::MutexLock lock(wake_mutex_);
        // Notified under the lock: the hub may end as soon as it is released.
        if (--supervisors_ == 0) supervisors_ended_.notify_all();
    });
    if (error != 0) fatal_thread_failure(error);
}

}  // namespace service::hub
