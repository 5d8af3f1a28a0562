// Starting the very file that was digested, the one step where the platforms differ most: Linux
// executes the open descriptor itself (spawn_linux.cpp); macOS cannot, so it starts the path
// suspended and lets it run only once it has proved to be the digested file (spawn_macos.cpp).
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <optional>
#include <string>

#include "os/launch_error.hpp"

namespace service::os {

// posix_spawn of the file open on `exe_fd`, known to the caller as `path`, with the caller's file
// actions and attributes and the process's environment. Only descriptors 0, 1 and 2 reach the
// core. On success `pid` is the running core.
std::optional<LaunchError> spawn_checked(int exe_fd, const std::string& path, char* const argv[],
                                         posix_spawn_file_actions_t& actions,
                                         posix_spawnattr_t& attributes, pid_t& pid);

}  // namespace service::os
