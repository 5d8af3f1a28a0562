// Starting a clean child in a threaded process: everything it uses is made before the child
// starts (clean_child_*.cpp), and the child makes only async-signal-safe calls. A failed exec
// sends its errno back through a close-on-exec pipe, which a successful one closes.
#include "os/clean_child.hpp"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

#include "os/descriptors.hpp"

namespace service::os {

namespace {

struct GivenLimit {
    int resource;
    rlimit value;
};

// Written once by main before any other thread exists, read by launches afterwards.
std::array<GivenLimit, RLIM_NLIMITS> given_limits;
std::size_t given_count = 0;

[[noreturn]] void fail_in_child(int report_fd, int error) {
    while (::write(report_fd, &error, sizeof error) < 0 && errno == EINTR) {
    }
    ::_exit(127);
}

}  // namespace

void become_clean(const CleanStart& start) {
    const int report_fd = start.report_fd;
    ::close(start.report_read_fd);
    if (::setpgid(0, 0) != 0) fail_in_child(report_fd, errno);
    if (::dup2(start.stderr_fd, STDERR_FILENO) < 0) fail_in_child(report_fd, errno);
    for (std::size_t i = 0; i < given_count; ++i) {
        // Lowering a soft limit is always allowed; the others are as they were.
        ::setrlimit(given_limits[i].resource, &given_limits[i].value);
    }
    // Dispositions first, while every signal is still blocked: none reaches a handler of the
    // service's in here. Ignored ones (SIGPIPE, SIGIO, whatever the service's starter ignored)
    // would survive the exec; caught ones would not, but are reset alike.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig == SIGKILL || sig == SIGSTOP) continue;
        ::sigaction(sig, &default_action, nullptr);  // a signal the C library keeps: refused
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    fail_in_child(report_fd, start.exec(start.prepared));
}

void record_given_limits() {
    given_count = 0;
    for (int resource = 0; resource < RLIM_NLIMITS; ++resource) {
        rlimit value{};
        if (::getrlimit(resource, &value) == 0) given_limits[given_count++] = {resource, value};
    }
}

std::optional<LaunchError> fork_clean(int stderr_fd, ExecStep exec, const void* prepared,
                                      pid_t& pid) {
    int report[2];
    if (int rc = cloexec_pipe(report); rc != 0) return LaunchError::from_errno(rc);

    // Blocked across the fork: the child must not run a handler of ours before it has reset them.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid = start_clean_child({report[0], report[1], stderr_fd, exec, prepared});
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return LaunchError::from_errno(fork_error);
    }

    // End of stream: the exec closed the pipe. A number: why it failed.
    int error = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == 0) return std::nullopt;
    if (n < 0) ::kill(pid, SIGKILL);  // cannot tell whether it runs: it must not, unchecked
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return LaunchError::from_errno(n == static_cast<ssize_t>(sizeof error) ? error : EIO);
}

}  // namespace service::os
