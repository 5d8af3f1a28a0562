// macOS: no pipe2 and no close_range. The window between pipe and fcntl cannot leak into a core,
// which is spawned with POSIX_SPAWN_CLOEXEC_DEFAULT: so is every descriptor the service was
// started with kept from it, and none needs marking.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/sysctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

#include "os/descriptors.hpp"

namespace service::os {

Pipe cloexec_pipe() {
    int fds[2];
    if (::pipe(fds) != 0) return {errno, {}, {}};
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return {0, base::UniqueFd(fds[0]), base::UniqueFd(fds[1])};
}

Pipe output_pipe() {
    return cloexec_pipe();
}

// Marking would visit every number below the soft limit, which an inherited RLIM_INFINITY makes
// LONG_MAX (sysconf(_SC_OPEN_MAX)): the service would never get to listen.
void close_inherited_on_exec() {}

void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    // The hard limit is often RLIM_INFINITY here. The kernel enforces the smaller of the soft
    // limit and kern.maxfilesperproc (xnu bsd/kern/kern_resource.c: dosetrlimit,
    // proc_limitgetcur_nofile), so asking for more than that gains nothing.
    rlim_t target = limit.rlim_max;
    int per_process = 0;
    std::size_t size = sizeof per_process;
    if (::sysctlbyname("kern.maxfilesperproc", &per_process, &size, nullptr, 0) == 0 &&
        per_process > 0 && static_cast<rlim_t>(per_process) < target)
        target = static_cast<rlim_t>(per_process);
    if (target <= limit.rlim_cur) return;
    limit.rlim_cur = target;
    ::setrlimit(RLIMIT_NOFILE, &limit);  // best effort: the old limit still serves
}

}  // namespace service::os
