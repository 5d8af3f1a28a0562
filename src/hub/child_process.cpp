// Wait and signal calls on one core and its process group. Until the core is reaped its process
// id, which is its group's, cannot be reused, so a signal to the group never reaches another.
#include "hub/child_process.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <csignal>

namespace service::hub {

namespace {

// The wait status of a child that waitid reported as ended, in the encoding waitpid gives.
int wait_status(const siginfo_t& info) {
    switch (info.si_code) {
        case CLD_EXITED:
            return (info.si_status & 0xff) << 8;
        case CLD_DUMPED:
            return info.si_status | 0x80;
        default:
            return info.si_status;
    }
}

}  // namespace

WaitResult ChildProcess::try_wait() {
    if (status_) return {status_, 0};
    siginfo_t info{};
    // WNOWAIT: seen, not reaped.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return {std::nullopt, errno};
    if (info.si_pid == 0) return {};
    status_ = wait_status(info);
    return {status_, 0};
}

int ChildProcess::kill() {
    if (reaped_) return 0;
    return ::kill(-pid_, SIGKILL) == 0 ? 0 : errno;
}

WaitResult ChildProcess::wait() {
    // The launcher leaves no standard-input pipe in the handle, so there is nothing to close.
    if (reaped_) return {status_, 0};
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return {std::nullopt, errno};
    status_ = status;
    reaped_ = true;
    return {status_, 0};
}

void ChildProcess::end() {
    // Errors mean the core is gone already or was reaped elsewhere; either way it is not running.
    kill();
    wait();
}

}  // namespace service::hub
