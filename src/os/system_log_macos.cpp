// macOS: launchd gives a daemon's standard error to no one unless the property list names a file,
// and ours names none (the service opens LOG_FILE itself), so a LOG_FILE that cannot be used would
// go unreported: syslog(3) puts it in the unified log (`log show --predicate 'process ==
// "corehelper"'`).
#include <syslog.h>

#include "os/system_log.hpp"

namespace service::os {

void report_to_system_log(const std::string& message) {
    ::openlog("corehelper", LOG_PID, LOG_DAEMON);
    ::syslog(LOG_ERR, "%s", message.c_str());
    ::closelog();
}

}  // namespace service::os
