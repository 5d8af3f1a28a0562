// macOS: launchd gives a daemon's standard error to no one unless the property list names a file,
// and ours names none (the service opens LOG_FILE itself), so a LOG_FILE that cannot be used would
// go unreported: os_log puts it in the unified log (`log show --predicate 'process ==
// "corehelper"'`). Marked public: the unified log shows a dynamic string as "<private>" unless
// told otherwise, and syslog(3), which now writes through it, cannot tell it.
#include <os/log.h>

#include "os/system_log.hpp"

namespace service::os {

void report_to_system_log(const std::string& message) {
    os_log_error(OS_LOG_DEFAULT, "%{public}s", message.c_str());
}

}  // namespace service::os
