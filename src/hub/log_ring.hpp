// The log ring: the newest entries the service keeps in LOGS, the only log it has, and the body of
// GET /logs built from them.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace service::hub {

// Adds the entry `message` + "\n", dropping the oldest once the ring is full. The entry is built in
// the storage of the one it drops, so a stream of lines costs no allocation per line. Callable from
// any thread.
void log_message(std::string_view message);
// log_message for each message in order, under one lock: the lines of one read of a core's output.
void log_messages(std::span<const std::string_view> messages);

// The body of GET /logs: every entry, oldest first, joined with one "\n" between entries. Joined
// again only after the ring has changed, so readers that ask again and again share one copy.
std::shared_ptr<const std::string> logs_body();

}  // namespace service::hub
