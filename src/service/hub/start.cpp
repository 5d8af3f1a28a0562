// The start operation: checks, then stop, launch, record, supervise, all under OP_LOCK.
#include "service/hub/start.hpp"

#include <mutex>
#include <system_error>
#include <thread>
#include <variant>

#include "service/hub/arg_policy.hpp"
#include "service/hub/digest.hpp"
#include "service/hub/launcher.hpp"
#include "service/hub/log_ring.hpp"
#include "service/hub/state.hpp"
#include "service/hub/stop.hpp"
#include "service/hub/supervisor.hpp"

namespace service::hub {

std::string start(StartParams params) {
    std::lock_guard op_lock(OP_LOCK());

    if (params.args) {
        if (auto reason = check_args(*params.args)) return "invalid args: " + *reason;
    }

    // The descriptor that is digested is the one that is launched. A file that cannot be opened
    // has the empty digest and is refused like any other.
    auto opened = open_executable(params.path);
    auto* exe = std::get_if<Executable>(&opened);
    const std::string digest = exe != nullptr ? fd_digest(exe->fd.get()) : std::string();
    const std::string approved = expected_token();
    if (digest != approved) return refusal_message(digest, approved);

    stop_inner();
    {
        auto& times = RESTART_TIMES();
        std::lock_guard lock(times.mutex);
        times.value.clear();
    }

    // Past the check the file is open: the empty digest never matches the approved one.
    auto launched = spawn_core(params, std::move(*exe));
    if (auto* error = std::get_if<LaunchError>(&launched)) {
        std::string text = error->text();
        log_message(text);
        return text;
    }

    // The supervisor relies on this order: when it starts, the records describe its core and
    // RUN_EPOCH holds its value.
    {
        auto& last = LAST_PARAMS();
        std::lock_guard lock(last.mutex);
        last.value = std::move(params);
    }
    {
        auto& process = PROCESS();
        std::lock_guard lock(process.mutex);
        process.value = std::move(std::get<ChildProcess>(launched));
    }
    const std::uint64_t epoch = RUN_EPOCH.fetch_add(1) + 1;
    try {
        std::thread(supervise, epoch).detach();
    } catch (const std::system_error& e) {
        fatal_thread_failure(e.code().value());
    }
    return {};
}

}  // namespace service::hub
