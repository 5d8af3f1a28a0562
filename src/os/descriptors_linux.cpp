// Linux: pipe2 and close_range give close-on-exec in one call, and the pipe can be grown.
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "os/descriptors.hpp"

namespace service::os {

Pipe cloexec_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return {errno, {}, {}};
    return {0, base::UniqueFd(fds[0]), base::UniqueFd(fds[1])};
}

Pipe output_pipe() {
    Pipe ends = cloexec_pipe();
    if (ends.error != 0) return ends;
    // Room for 1 MiB takes a chatty core's bursts while the reader, taking up to 256 KiB a
    // read, catches up. Best effort: the default size works too.
    constexpr int kPipeSize = 1024 * 1024;
    ::fcntl(ends.write_end.get(), F_SETPIPE_SZ, kPipeSize);
    return ends;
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
