// The service's own log file, when LOG_FILE names one (launchd): its standard error, and the core's
// standard output copied in through a pipe, both following the file when it is rotated.
#pragma once

#include <string>

namespace service::hub {

// Opens `path` for appending (mode 0640), points descriptor 2 at it and descriptor 1 at a pipe that
// a thread of its own copies into it for the process's whole life; a core launched later inherits
// that pipe as its standard output. Before each copy the thread checks that `path` still names the
// open file and, once a rotation has put a new file there, reopens it and points descriptor 2 at it
// too. Call before any other thread starts. 0, or the error number (nothing changed then).
int log_to_file(const std::string& path);

}  // namespace service::hub
