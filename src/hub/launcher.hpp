// Launching one core: its command line, its standard error piped into the log ring, and the
// executable taken from the descriptor that was digested, never from its path again.
#pragma once

#include <string>
#include <variant>

#include "codec/start_params.hpp"
#include "hub/child_process.hpp"
#include "hub/unique_fd.hpp"
#include "os/executable_file.hpp"
#include "os/launch_error.hpp"

namespace service::hub {

// The decoded start body: what a core is launched with.
using codec::StartParams;
// Why a launch failed: the platform's spawn says so, and the hub's own checks too.
using os::kNoProgramFileMessage;
using os::kNulByteMessage;
using os::kOpenForWritingMessage;
using os::kReplacedMessage;
using os::kScriptMessage;
using os::LaunchError;

// An executable opened read-only and close-on-exec. Launching from it runs the very file that was
// read through it, whatever has been renamed over its path since.
struct Executable {
    UniqueFd fd;  // -1 when its file system is refused before any open (facts tell which)
    os::FileFacts facts;
    int hold_error = 0;  // why it could not be held against writers (os::hold_against_writers)
};

// Opens `path` for digesting and launching: only a regular file is opened for reading, and it is
// held against writers from then on. A path that names no regular file fails as its launch
// would, with EACCES.
std::variant<Executable, LaunchError> open_executable(const std::string& path);

// A thread the service relies on could not be created: report on stderr and abort.
[[noreturn]] void fatal_thread_failure(int error);

}  // namespace service::hub
