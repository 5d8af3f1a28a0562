// Launching one core: its command line, its standard error piped into the log ring, and the
// executable taken from the descriptor that was digested, never from its path again.
#pragma once

#include <string>
#include <variant>

#include "hub/child_process.hpp"
#include "hub/launch_error.hpp"
#include "hub/start_params.hpp"
#include "hub/unique_fd.hpp"

namespace service::hub {

// An executable opened read-only and close-on-exec. Launching from it runs the very file that was
// read through it, whatever has been renamed over its path since.
struct Executable {
    UniqueFd fd;
};

// Opens `path` for digesting and launching.
std::variant<Executable, LaunchError> open_executable(const std::string& path);

// Launches `exe` with argument 0 `params.path`, then `params.args` if present, else `params.arg`
// alone. Inherits environment, working directory, identity and standard input and output; standard
// error feeds the log ring through a detached reader thread. `exe` is closed before returning.
std::variant<ChildProcess, LaunchError> spawn_core(const StartParams& params, Executable exe);

// A thread the service relies on could not be created: report on stderr and abort.
[[noreturn]] void fatal_thread_failure(int error);

}  // namespace service::hub
