// Starting the very file that was digested, the one step where the platforms differ most. Both
// start in a clean child (clean_child.hpp); Linux then executes the open descriptor itself
// (spawn_linux.cpp); macOS cannot, so the child starts the path suspended in its place, and the
// core runs only once it has proved to be the digested file (spawn_macos.cpp).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "os/launch_error.hpp"

namespace service::os {

// Everything a launch takes, made before the child is forked.
struct CoreCommand {
    int exe_fd;               // the digested descriptor
    const std::string& path;  // as the client named it: argument 0, and what macOS starts
    char* const* argv;        // argument 0 first, null-terminated
    int stderr_fd;            // becomes the core's descriptor 2
};

// Launches `command` with the process's environment, working directory and identity, standard
// input and output, and nothing else open. The core leads a process group of its own, whose id is
// `pid`. On success `pid` is the running core.
std::optional<LaunchError> spawn_checked(const CoreCommand& command, pid_t& pid);

}  // namespace service::os
