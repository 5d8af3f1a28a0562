// The supervisor thread. Every write to PROCESS is preceded, under its lock, by a check that this
// supervisor is still current, so no relaunched core outlives a stop or a later start.
#include <chrono>
#include <optional>
#include <string>
#include <variant>

#include "hub/approval.hpp"
#include "hub/hub.hpp"
#include "hub/launcher.hpp"
#include "hub/log_ring.hpp"
#include "limits/limits.hpp"
#include "os/termination.hpp"

namespace service::hub {

namespace {

constexpr char kRelaunchedNotice[] = "[supervisor] core 异常退出, 已自动重启";
constexpr char kRelaunchFailedNotice[] = "[supervisor] core 重启失败: ";
// Its "60s" and "3" are the budget's: limits::kRelaunchWindow and limits::kRelaunches.
constexpr char kGiveUpNotice[] =
    "[supervisor] core 60s 内已崩溃重启 3 次, 放弃自动重启 (检查配置/系统环境)";
static_assert(limits::kRelaunches == 3 && limits::kRelaunchWindow == std::chrono::seconds(60),
              "kGiveUpNotice names the budget");

// The file at the path may have changed since the start: it is digested again, and what is
// launched is the descriptor that was digested.
std::variant<ChildProcess, LaunchError> relaunch(const StartParams& params,
                                                 const std::string& approved,
                                                 std::shared_ptr<LogRing> logs) {
    auto checked = approve_executable(params.path, approved);
    if (auto* refusal = std::get_if<Refusal>(&checked)) {
        // A file that can no longer be opened is reported by why, not by its empty digest.
        if (auto* unopened = std::get_if<refused::NotOpened>(refusal)) return unopened->why;
        return LaunchError::with_text(refusal_text(*refusal, approved));
    }
    return spawn_core(params, std::move(std::get<Executable>(checked)), std::move(logs));
}

}  // namespace

bool Hub::wait_one_second(std::uint64_t epoch) {
    // Resumed after a spurious wake-up for the time left, so a pause lasts the full second unless
    // a stop or a start retires this supervisor.
    base::MutexLock lock(wake_mutex_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (is_current(epoch)) {
        if (!wake_.wait_until(wake_mutex_, deadline)) return is_current(epoch);
    }
    return false;
}

Hub::Poll Hub::poll_core(std::uint64_t epoch) {
    base::MutexLock lock(process_mutex_);
    if (!is_current(epoch) || !PROCESS) return Poll::retired;
    // A failed poll counts as a running core: the next second tries again.
    return PROCESS->try_wait().status ? Poll::ended : Poll::running;
}

bool Hub::allow_restart() {
    base::MutexLock lock(restart_times_mutex_);
    return RESTART_TIMES.allow(std::chrono::steady_clock::now());
}

void Hub::give_up(std::uint64_t epoch) {
    LOGS->add(kGiveUpNotice);
    base::MutexLock lock(process_mutex_);
    if (!is_current(epoch) || !PROCESS) return;
    // The core has ended; what it started must not run on unwatched. Then reaped and released.
    os::set_core_group(0);
    PROCESS->end();
    PROCESS.reset();
}

std::optional<StartParams> Hub::last_params() {
    base::MutexLock lock(last_params_mutex_);
    return LAST_PARAMS;
}

// Records the relaunched core if this supervisor is still current. Otherwise a stop or a start
// came first and the core must not survive it. Returns whether to go on supervising.
bool Hub::adopt(std::uint64_t epoch, ChildProcess core) {
    base::MutexLock lock(process_mutex_);
    if (is_current(epoch)) {
        // What the ended core started goes with it, so that it never runs beside the new core;
        // then the ended core is reaped and its handle released.
        os::set_core_group(core.pid());
        if (PROCESS) PROCESS->end();
        PROCESS = std::move(core);
        LOGS->add(kRelaunchedNotice);
        return true;
    }
    core.end();
    return false;
}

void Hub::supervise(std::uint64_t epoch) {
    for (;;) {
        if (!wait_one_second(epoch)) return;
        const Poll poll = poll_core(epoch);
        if (poll == Poll::retired) return;
        if (poll == Poll::running) continue;

        // The core has ended; how it ended does not matter.
        if (!allow_restart()) {
            give_up(epoch);
            return;
        }
        const std::optional<StartParams> params = last_params();
        if (!params) return;
        auto launched = relaunch(*params, approved_, LOGS);
        if (auto* error = std::get_if<LaunchError>(&launched)) {
            LOGS->add(kRelaunchFailedNotice + error->text());
            return;
        }
        if (!adopt(epoch, std::move(std::get<ChildProcess>(launched)))) return;
    }
}

}  // namespace service::hub
