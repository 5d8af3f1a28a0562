// What keeping descriptors from a core takes on every platform alike.
#include "os/descriptors.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>

namespace service::os {

void mark_each_inherited_on_exec(long limit) {
    // An unlimited soft limit reads as LONG_MAX: no descriptor number reaches past INT_MAX, and
    // an int counter would overflow before the loop ended.
    const long end = limit > 0 ? std::min<long>(limit, INT_MAX) : 1024;
    for (long fd = 3; fd < end; ++fd) {
        const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
}

std::size_t descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
    return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace service::os
