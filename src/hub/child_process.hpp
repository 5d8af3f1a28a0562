// The handle of one launched core, the leader of a process group of its own: its process id and,
// once collected, its exit status.
#pragma once

#include <sys/types.h>

#include <optional>

namespace service::hub {

// Result of an operation on a core: a status, nothing (still running), or an errno.
struct WaitResult {
    std::optional<int> status;  // the wait status, once collected
    int error = 0;              // errno of a failed call, 0 otherwise
};

// Owns the right to signal and reap one core and its process group. Dropping it neither signals
// nor waits: a core outlives its handle unless someone kills and reaps it on purpose.
class ChildProcess {
  public:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ChildProcess(ChildProcess&& other) noexcept = default;
    ChildProcess& operator=(ChildProcess&& other) noexcept = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Polls without blocking: a status once the core has ended, nothing while it runs. An ended
    // core is left unreaped, so that its group's id stays ours to signal until wait().
    WaitResult try_wait();
    // SIGKILL to the core's whole process group, unless the core was reaped already. A process
    // of the group that made a session of its own (setsid) has left it, and is not reached.
    int kill();
    // Blocks until the core is reaped (at once when it already was) and yields its status.
    WaitResult wait();
    // kill, then wait: what ends a core and everything it started, whatever its state.
    void end();

  private:
    pid_t pid_;
    std::optional<int> status_;  // seen by try_wait or wait
    bool reaped_ = false;
};

}  // namespace service::hub
