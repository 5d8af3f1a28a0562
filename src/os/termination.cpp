// Ending the core's process group when a signal ends the service: the handler makes only
// async-signal-safe calls and reads one lock-free number.
#include "os/termination.hpp"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <initializer_list>

namespace service::os {

namespace {

std::atomic<pid_t> core_group{0};
static_assert(std::atomic<pid_t>::is_always_lock_free);

void on_termination(int sig) {
    if (const pid_t group = core_group.load(); group > 0) ::kill(-group, SIGKILL);
    // SA_RESETHAND has put the default action back; the signal is blocked until we return,
    // and then ends the process as it would have without us.
    ::kill(::getpid(), sig);
}

}  // namespace

void set_core_group(pid_t group) {
    core_group.store(group);
}

void end_core_group_on_termination() {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction current {};
        if (::sigaction(sig, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        struct sigaction action {};
        action.sa_handler = on_termination;
        action.sa_flags = SA_RESETHAND;
        sigemptyset(&action.sa_mask);
        ::sigaction(sig, &action, nullptr);
    }
}

}  // namespace service::os
