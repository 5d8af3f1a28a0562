// Linux: the clean child executes the digested descriptor itself (execveat with AT_EMPTY_PATH),
// so the kernel runs the opened file, not whatever the path names by now, and names the process
// after that file (since Linux 6.14: before, after the descriptor's number).
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "os/clean_child.hpp"
#include "os/spawn.hpp"

extern char** environ;

namespace service::os {

namespace {

struct Prepared {
    const CoreCommand& command;
    std::string by_proc;  // the descriptor's /proc name, for kernels without execveat
};

int exec_descriptor(const void* prepared) {
    const auto& p = *static_cast<const Prepared*>(prepared);
    // The descriptor is close-on-exec: an ELF file runs all the same (a script would not find
    // itself, but scripts are refused before).
    ::syscall(SYS_execveat, p.command.exe_fd, "", p.command.argv, environ, AT_EMPTY_PATH);
    if (errno != ENOSYS) return errno;
    ::execve(p.by_proc.c_str(), p.command.argv, environ);
    return errno;
}

}  // namespace

std::optional<LaunchError> spawn_checked(const CoreCommand& command, pid_t& pid) {
    // Every descriptor but 0, 1 and 2 is close-on-exec from birth, so the core inherits none.
    const Prepared prepared{command, "/proc/self/fd/" + std::to_string(command.exe_fd)};
    return fork_clean(command.stderr_fd, exec_descriptor, &prepared, pid);
}

}  // namespace service::os
