// The service's own log file, when LOG_FILE names one (launchd): its standard error, and the core's
// standard output copied in through a pipe, both following the file when it is rotated.
#pragma once

#include <optional>
#include <string>

namespace service::hub {

// Why LOG_FILE is not in use. `fatal` when the service must not start with it: its directory can be
// written by someone other than root, who could then put a link or a FIFO where root writes.
struct LogFileError {
    std::string text;
    bool fatal = false;
};

// Opens the directory of `path` and refuses it unless only root (or the service's own user) can
// write it; then opens the log in it for appending, only ever a regular file (made, mode 0640, when
// missing), points descriptor 2 at it and descriptor 1 at a pipe that a thread of its own copies
// into it for the process's whole life; a core launched later inherits that pipe as its standard
// output. Before each copy the thread checks that the name in that directory still names the open
// file and, once a rotation has put a new file there, opens it the same way and points descriptor
// 2 at it too. Call before any other thread starts. Nothing changed when it fails.
std::optional<LogFileError> log_to_file(const std::string& path);

}  // namespace service::hub
