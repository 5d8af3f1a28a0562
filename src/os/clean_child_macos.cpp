// macOS: the clean child is a fork. Its exec step (spawn_macos.cpp) starts the core in its place
// with posix_spawn, which a child that shares the parent's memory must not call.
#include <unistd.h>

#include "os/clean_child.hpp"

namespace service::os {

pid_t start_clean_child(const CleanStart& start) {
    const pid_t pid = ::fork();
    if (pid == 0) become_clean(start);
    return pid;
}

}  // namespace service::os
