// Linux: pipe2 and close_range give close-on-exec in one call, and the pipe can be grown.
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "os/descriptors.hpp"

namespace service::os {

int cloexec_pipe(int fds[2]) {
    return ::pipe2(fds, O_CLOEXEC) == 0 ? 0 : errno;
}

int output_pipe(int fds[2]) {
    if (int rc = cloexec_pipe(fds); rc != 0) return rc;
    // Room for 1 MiB takes a chatty core's bursts while the reader, taking up to 256 KiB a
    // read, catches up. Best effort: the default size works too.
    constexpr int kPipeSize = 1024 * 1024;
    ::fcntl(fds[1], F_SETPIPE_SZ, kPipeSize);
    return 0;
}

void close_inherited_on_exec() {
    if (::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
    mark_each_inherited_on_exec(::sysconf(_SC_OPEN_MAX));  // kernels before 5.11
}

void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);  // best effort: the old limit still serves
}

}  // namespace service::os
