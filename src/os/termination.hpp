// The service's end by a signal: the core leads a process group of its own, which a service
// manager that signals the service's group no longer reaches, so the service ends it first.
#pragma once

#include <sys/types.h>

namespace service::os {

// The process group of the core that runs now, 0 for none: what the handlers below end.
void set_core_group(pid_t group);

// For SIGTERM, SIGINT and SIGHUP, unless the service's starter ignored them: SIGKILL to the
// core's group, then the signal's default action, which ends the service as before.
void end_core_group_on_termination();

}  // namespace service::os
