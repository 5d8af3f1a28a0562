// Launching one core: its command line, its standard error piped into the log ring, and the
// executable taken from the descriptor that was digested, never from its path again.
#pragma once

#include <memory>
#include <variant>

#include "codec/start_params.hpp"
#include "hub/approval.hpp"
#include "hub/child_process.hpp"
#include "os/launch_error.hpp"

namespace service::hub {

// The decoded start body: what a core is launched with.
using codec::StartParams;

class LogRing;

// Launches `exe` with argument 0 `params.path`, then `params.args` if present, else `params.arg`
// alone. Inherits environment, working directory, identity and standard input and output; gets
// the limits the service was given, every signal at its default and none blocked, and leads a
// process group of its own; standard error feeds `logs` through a detached reader thread, which
// shares it. `exe` is closed before returning.
std::variant<ChildProcess, LaunchError> spawn_core(const StartParams& params, Executable exe,
                                                   std::shared_ptr<LogRing> logs);

}  // namespace service::hub
