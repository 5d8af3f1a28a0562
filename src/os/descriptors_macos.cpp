// macOS: no pipe2 and no close_range. The window between pipe and fcntl cannot leak into a core,
// which is spawned with POSIX_SPAWN_CLOEXEC_DEFAULT.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "os/descriptors.hpp"

namespace service::os {

int output_pipe(int fds[2]) {
    if (::pipe(fds) != 0) return errno;
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    return 0;
}

void close_inherited_on_exec() {
    mark_each_inherited_on_exec();
}

}  // namespace service::os
