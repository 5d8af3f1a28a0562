// The handle of one launched core: its process id and, once collected, its exit status.
#pragma once

#include <sys/types.h>

#include <optional>

namespace service::hub {

// Result of an operation on a core: a status, nothing (still running), or an errno.
struct WaitResult {
    std::optional<int> status;  // the wait status, once collected
    int error = 0;              // errno of a failed call, 0 otherwise
};

// Owns the right to signal and reap one core. Dropping it neither signals nor waits:
// a core outlives its handle unless someone kills and reaps it on purpose.
class ChildProcess {
  public:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ChildProcess(ChildProcess&& other) noexcept = default;
    ChildProcess& operator=(ChildProcess&& other) noexcept = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Polls without blocking: a status once the core has ended, nothing while it runs.
    WaitResult try_wait();
    // SIGKILL to the core alone, unless its status was already collected.
    int kill();
    // Blocks until the status is collected (at once when it already was).
    WaitResult wait();

  private:
    pid_t pid_;
    std::optional<int> status_;
};

}  // namespace service::hub
