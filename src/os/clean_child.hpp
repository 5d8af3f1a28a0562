// The short-lived child a core starts in: forked from the service, made clean (its own process
// group, the limits the service was given, default signals), then replaced by the core.
#pragma once

#include <sys/types.h>

#include <optional>

#include "os/launch_error.hpp"

namespace service::os {

// Records the resource limits the process was started with, before it changes any (main raises
// its descriptor limit): these, not the service's own, are what a core gets. Without a record a
// core gets the limits in force.
void record_given_limits();

// The exec step, run in the child and only there: it may make only async-signal-safe calls and
// touch only what was made before the fork. It returns only when it failed, with the errno.
using ExecStep = int (*)(const void* prepared);

// Starts the child and waits until `exec` has replaced it. In the child, in this order: a process
// group of its own, `stderr_fd` as descriptor 2, the recorded limits, every signal at its default
// and none blocked, then `exec(prepared)`. On success `pid` is the child, which leads its group;
// a failed exec is reaped and reported with its errno.
std::optional<LaunchError> fork_clean(int stderr_fd, ExecStep exec, const void* prepared,
                                      pid_t& pid);

// What the child is made of, handed to the platform's way of starting it.
struct CleanStart {
    int report_read_fd;  // the parent's end of the report pipe: closed in the child
    int report_fd;       // where a failed step's errno goes
    int stderr_fd;
    ExecStep exec;
    const void* prepared;
};

// The child's part of fork_clean (clean_child.cpp), run in it and only there, all signals
// blocked: it execs or exits, never returns.
[[noreturn]] void become_clean(const CleanStart& start);

// The platform's start of the child (clean_child_linux.cpp, clean_child_macos.cpp): a new process
// that runs become_clean(start); its pid, or -1 with errno set. It returns no sooner than the
// child has left this process's memory, where the child shares it.
pid_t start_clean_child(const CleanStart& start);

}  // namespace service::os
