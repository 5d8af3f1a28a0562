// Wait and signal calls on one core, each collected status kept so it is never reaped twice.
#include "hub/child_process.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <csignal>

namespace service::hub {

WaitResult ChildProcess::try_wait() {
    if (status_) return {status_, 0};
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == 0) return {};
    if (r < 0) return {std::nullopt, errno};
    status_ = status;
    return {status_, 0};
}

int ChildProcess::kill() {
    if (status_) return 0;
    return ::kill(pid_, SIGKILL) == 0 ? 0 : errno;
}

WaitResult ChildProcess::wait() {
    // The launcher leaves no standard-input pipe in the handle, so there is nothing to close.
    if (status_) return {status_, 0};
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return {std::nullopt, errno};
    status_ = status;
    return {status_, 0};
}

}  // namespace service::hub
