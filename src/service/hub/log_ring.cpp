// Appending and reading the ring. One mutex; it is always the innermost lock of the hub.
#include "service/hub/log_ring.hpp"

namespace service::hub {

void LogRing::push(std::string entry) {
    ++pushes_;
    if (count_ == kLogCapacity) {
        // Evict before inserting: the slot of the oldest becomes the newest.
        slots_[head_] = std::move(entry);
        head_ = (head_ + 1) % kLogCapacity;
        return;
    }
    slots_[(head_ + count_) % kLogCapacity] = std::move(entry);
    ++count_;
}

void LogRing::push_copy(std::string_view message) {
    ++pushes_;
    std::string* slot;
    if (count_ == kLogCapacity) {
        slot = &slots_[head_];
        head_ = (head_ + 1) % kLogCapacity;
    } else {
        slot = &slots_[(head_ + count_) % kLogCapacity];
        ++count_;
    }
    const std::size_t size = message.size() + 1;
    // Storage far larger than the entry (left by a long line) is given back, not kept for good.
    if (slot->capacity() > 2 * size + 256) std::string().swap(*slot);
    slot->reserve(size);
    slot->assign(message);
    slot->push_back('\n');
}

std::shared_ptr<const std::string> LogRing::joined() {
    if (joined_ && joined_pushes_ == pushes_) return joined_;
    std::size_t size = 0;
    for_each([&](const std::string& entry) { size += entry.size() + 1; });
    std::string body;
    body.reserve(size);
    for_each([&](const std::string& entry) {
        if (!body.empty()) body.push_back('\n');  // entries are never empty
        body += entry;
    });
    joined_ = std::make_shared<const std::string>(std::move(body));
    joined_pushes_ = pushes_;
    return joined_;
}

LogRing& LOGS() {
    // Never destroyed: reader threads may append until the process ends.
    static LogRing* ring = new LogRing();
    return *ring;
}

void log_message(std::string message) {
    message.push_back('\n');  // build the entry before taking the lock
    LogRing& ring = LOGS();
    std::lock_guard lock(ring.mutex);
    ring.push(std::move(message));
}

void log_copy(std::string_view message) { log_copies({&message, 1}); }

void log_copies(std::span<const std::string_view> messages) {
    LogRing& ring = LOGS();
    std::lock_guard lock(ring.mutex);
    for (std::string_view message : messages) ring.push_copy(message);
}

std::vector<std::string> logs_entries() {
    LogRing& ring = LOGS();
    std::lock_guard lock(ring.mutex);
    std::vector<std::string> out;
    out.reserve(ring.size());
    ring.for_each([&](const std::string& entry) { out.push_back(entry); });
    return out;
}

std::string logs_snapshot() { return *logs_body(); }

std::shared_ptr<const std::string> logs_body() {
    LogRing& ring = LOGS();
    std::lock_guard lock(ring.mutex);
    return ring.joined();
}

}  // namespace service::hub
