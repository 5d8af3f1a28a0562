// Stopping the core: the operation shared with start, and the POST /stop handler.
#pragma once

#include <string>

namespace service::hub {

// Retires the supervisor, kills and reaps the current core. The caller holds OP_LOCK.
// Always returns the empty text.
std::string stop_inner();

// POST /stop: stop_inner under OP_LOCK. Blocks until the core is reaped.
std::string stop_handler();

}  // namespace service::hub
