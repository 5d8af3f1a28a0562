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

#include "base/unique_fd.hpp"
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
    // This process's copy of the parent's end, an owner on the child's own stack: the parent's
    // owners, in memory a vfork child shares, are left as they are.
    base::UniqueFd(start.report_read_fd).reset();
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
    Pipe report = cloexec_pipe();
    if (report.error != 0) return LaunchError::from_errno(report.error);

    // Blocked across the fork: the child must not run a handler of ours before it has reset them.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    pid = start_clean_child(
        {report.read_end.get(), report.write_end.get(), stderr_fd, exec, prepared});
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    report.write_end.reset();
    if (pid < 0) {
        report.read_end.reset();
        return LaunchError::from_errno(fork_error);
    }

    // End of stream: the exec closed the pipe. A number: why it failed.
    int error = 0;
    ssize_t n;
    do {
        n = ::read(report.read_end.get(), &error, sizeof error);
    } while (n < 0 && errno == EINTR);
    report.read_end.reset();
    if (n == 0) return std::nullopt;
    if (n < 0) ::kill(pid, SIGKILL);  // cannot tell whether it runs: it must not, unchecked
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return LaunchError::from_errno(n == static_cast<ssize_t>(sizeof error) ? error : EIO);
}

}  // namespace service::os
