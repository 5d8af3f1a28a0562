// Linux: the digested descriptor is executed through its /proc name, which the kernel resolves to
// the opened file, not to whatever the path names by now.
#include <string>

#include "os/spawn.hpp"

extern char** environ;

namespace service::os {

std::optional<LaunchError> spawn_checked(int exe_fd, const std::string&, char* const argv[],
                                         posix_spawn_file_actions_t& actions,
                                         posix_spawnattr_t& attributes, pid_t& pid) {
    // Every descriptor but 0, 1 and 2 is close-on-exec from birth, so the core inherits none.
    const std::string program = "/proc/self/fd/" + std::to_string(exe_fd);
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    if (rc != 0) return LaunchError::from_errno(rc);
    return std::nullopt;
}

}  // namespace service::os
