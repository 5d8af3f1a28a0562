// Linux: nothing more. systemd hands the service's standard error to the journal already, so the
// message written there is kept; syslog(3) would only log it twice (journald reads /dev/log too).
#include "os/system_log.hpp"

namespace service::os {

void report_to_system_log(const std::string&) {}

}  // namespace service::os
