// Where a message about LOG_FILE also goes when standard error may reach no one:
// system_log_macos.cpp and system_log_linux.cpp.
#pragma once

#include <string>

namespace service::os {

// Reports `message` (one line, no LF) in the system's log where the platform's service manager
// would otherwise lose it.
void report_to_system_log(const std::string& message);

}  // namespace service::os
