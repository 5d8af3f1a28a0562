// What keeping descriptors from a core takes on every platform alike.
#include "os/descriptors.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace service::os {

void mark_each_inherited_on_exec() {
    const long max = ::sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (max > 0 ? max : 1024); ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

}  // namespace service::os
