// The supervisor thread. Every write to PROCESS is preceded, under its lock, by a check that this
// supervisor is still current, so no relaunched core outlives a stop or a later start.
#include <cerrno>
#include <ctime>
#include <deque>
#include <optional>
#include <string>
#include <variant>

#include "hub/hub.hpp"
#include "limits/limits.hpp"

namespace service::hub {

namespace {

constexpr char kRelaunchedNotice[] = "[supervisor] core 异常退出, 已自动重启";
constexpr char kRelaunchFailedNotice[] = "[supervisor] core 重启失败: ";
constexpr char kGiveUpNotice[] =
    "[supervisor] core 60s 内已崩溃重启 3 次, 放弃自动重启 (检查配置/系统环境)";

// A full second, even when a signal interrupts the sleep: it resumes for the time left.
void sleep_one_second() {
    timespec left{1, 0};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

bool is_current(const Hub& hub, std::uint64_t epoch) {
    return hub.RUN_EPOCH.load() == epoch;
}

enum class Poll { retired, running, ended };

Poll poll_core(Hub& hub, std::uint64_t epoch) {
    auto& process = hub.PROCESS;
    std::lock_guard lock(process.mutex);
    if (!is_current(hub, epoch) || !process.value) return Poll::retired;
    // A failed poll counts as a running core: the next second tries again.
    return process.value->try_wait().status ? Poll::ended : Poll::running;
}

bool allow_restart_locked(std::deque<Instant>& times, Instant now) {
    // An instant later than `now` has a negative age and stops the removal like a recent one.
    while (!times.empty() && std::chrono::duration_cast<std::chrono::seconds>(
                                 now - times.front()) >= limits::kRelaunchWindow) {
        times.pop_front();
    }
    if (times.size() >= limits::kRelaunches) return false;
    times.push_back(now);
    return true;
}

void give_up(Hub& hub, std::uint64_t epoch) {
    hub.log_message(kGiveUpNotice);
    auto& process = hub.PROCESS;
    std::lock_guard lock(process.mutex);
    if (is_current(hub, epoch)) process.value.reset();  // released, not signalled: it has ended
}

std::optional<StartParams> last_params(Hub& hub) {
    auto& last = hub.LAST_PARAMS;
    std::lock_guard lock(last.mutex);
    return last.value;
}

// The file at the path may have changed since the start: it is digested again, and what is
// launched is the descriptor that was digested.
std::variant<ChildProcess, LaunchError> relaunch(Hub& hub, const StartParams& params) {
    auto approved = hub.approve_executable(params.path);
    if (auto* refusal = std::get_if<Refusal>(&approved)) {
        // A file that can no longer be opened is reported by why, not by its empty digest.
        if (refusal->unopened) return std::move(*refusal->unopened);
        return LaunchError::with_text(std::move(refusal->text));
    }
    return hub.spawn_core(params, std::move(std::get<Executable>(approved)));
}

// Records the relaunched core if this supervisor is still current. Otherwise a stop or a start
// came first and the core must not survive it. Returns whether to go on supervising.
bool adopt(Hub& hub, std::uint64_t epoch, ChildProcess core) {
    auto& process = hub.PROCESS;
    std::lock_guard lock(process.mutex);
    if (is_current(hub, epoch)) {
        process.value = std::move(core);  // the ended core's handle is released
        hub.log_message(kRelaunchedNotice);
        return true;
    }
    core.kill();
    core.wait();
    return false;
}

}  // namespace

bool Hub::allow_restart(Instant now) {
    std::lock_guard lock(RESTART_TIMES.mutex);
    return allow_restart_locked(RESTART_TIMES.value, now);
}

bool Hub::allow_restart() {
    std::lock_guard lock(RESTART_TIMES.mutex);
    return allow_restart_locked(RESTART_TIMES.value, std::chrono::steady_clock::now());
}

void Hub::supervise(std::uint64_t epoch) {
    for (;;) {
        sleep_one_second();
        if (!is_current(*this, epoch)) return;
        const Poll poll = poll_core(*this, epoch);
        if (poll == Poll::retired) return;
        if (poll == Poll::running) continue;

        // The core has ended; how it ended does not matter.
        if (!allow_restart()) {
            give_up(*this, epoch);
            return;
        }
        const std::optional<StartParams> params = last_params(*this);
        if (!params) return;
        auto launched = relaunch(*this, *params);
        if (auto* error = std::get_if<LaunchError>(&launched)) {
            log_message(kRelaunchFailedNotice + error->text());
            return;
        }
        if (!adopt(*this, epoch, std::move(std::get<ChildProcess>(launched)))) return;
    }
}

}  // namespace service::hub
