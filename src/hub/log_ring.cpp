// Adding entries to LOGS and joining them. Its lock is always the innermost one of the hub.
#include <mutex>

#include "hub/hub.hpp"

namespace service::hub {

namespace {

// Adds one entry to the ring: the slot of the oldest becomes the newest once it is full.
void push(LogEntries& ring, std::string_view message) {
    ++ring.changes;
    std::string* slot;
    if (ring.count == limits::kLogEntries) {
        slot = &ring.slots[ring.head];
        ring.head = (ring.head + 1) % limits::kLogEntries;
    } else {
        slot = &ring.slots[(ring.head + ring.count) % limits::kLogEntries];
        ++ring.count;
    }
    const std::size_t size = message.size() + 1;
    // Storage far larger than the entry (left by a long line) is given back, not kept for good.
    if (slot->capacity() > 2 * size + 256) std::string().swap(*slot);
    slot->reserve(size);
    slot->assign(message);
    slot->push_back('\n');
}

template <class F>
void for_each(const LogEntries& ring, F&& f) {
    for (std::size_t i = 0; i < ring.count; ++i)
        f(ring.slots[(ring.head + i) % limits::kLogEntries]);
}

const std::shared_ptr<const std::string>& joined(LogEntries& ring) {
    if (ring.body && ring.body_changes == ring.changes) return ring.body;
    std::size_t size = 0;
    for_each(ring, [&](const std::string& entry) { size += entry.size() + 1; });
    std::string body;
    body.reserve(size);
    for_each(ring, [&](const std::string& entry) {
        if (!body.empty()) body.push_back('\n');  // entries are never empty
        body += entry;
    });
    ring.body = std::make_shared<const std::string>(std::move(body));
    ring.body_changes = ring.changes;
    return ring.body;
}

}  // namespace

void Hub::log_message(std::string_view message) {
    log_messages({&message, 1});
}

void Hub::log_messages(std::span<const std::string_view> messages) {
    // Entries that the same call would drop again are never copied in.
    if (messages.size() > limits::kLogEntries) messages = messages.last(limits::kLogEntries);
    std::lock_guard lock(LOGS.mutex);
    for (std::string_view message : messages) push(LOGS.value, message);
}

std::shared_ptr<const std::string> Hub::logs_body() {
    std::lock_guard lock(LOGS.mutex);
    return joined(LOGS.value);
}

}  // namespace service::hub
