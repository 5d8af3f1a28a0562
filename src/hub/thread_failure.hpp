// What the service does when a thread it relies on (a supervisor, an output reader, a worker)
// cannot be created: it cannot go on without it.
#pragma once

namespace service::hub {

// Reports "failed to spawn thread" and the system's text for `error` on stderr, then aborts.
[[noreturn]] void fatal_thread_failure(int error);

}  // namespace service::hub
