// Adding entries to the log ring and joining them.
#include "hub/log_ring.hpp"

namespace service::hub {

void LogRing::add(std::string_view message) {
    add_all({&message, 1});
}

void LogRing::add_all(std::span<const std::string_view> messages) {
    // Entries that the same call would drop again are never copied in.
    if (messages.size() > limits::kLogEntries) messages = messages.last(limits::kLogEntries);
    base::MutexLock lock(mutex_);
    for (std::string_view message : messages) push(message);
}

std::shared_ptr<const std::string> LogRing::body() {
    base::MutexLock lock(mutex_);
    if (body_ && body_changes_ == changes_) return body_;
    std::string body;
    body.reserve(size_of_join());
    for (std::size_t i = 0; i < count_; ++i) {
        if (!body.empty()) body.push_back('\n');  // entries are never empty
        body += slots_[(head_ + i) % limits::kLogEntries];
    }
    body_ = std::make_shared<const std::string>(std::move(body));
    body_changes_ = changes_;
    return body_;
}

// Adds one entry: the slot of the oldest becomes the newest once the ring is full.
void LogRing::push(std::string_view message) {
    ++changes_;
    std::string* slot;
    if (count_ == limits::kLogEntries) {
        slot = &slots_[head_];
        head_ = (head_ + 1) % limits::kLogEntries;
    } else {
        slot = &slots_[(head_ + count_) % limits::kLogEntries];
        ++count_;
    }
    const std::size_t size = message.size() + 1;
    // Storage far larger than the entry (left by a long line) is given back, not kept for good.
    if (slot->capacity() > 2 * size + 256) std::string().swap(*slot);
    slot->reserve(size);
    slot->assign(message);
    slot->push_back('\n');
}

// The joined body's size: each entry and the "\n" between it and the next.
std::size_t LogRing::size_of_join() const {
    std::size_t size = 0;
    for (std::size_t i = 0; i < count_; ++i)
        size += slots_[(head_ + i) % limits::kLogEntries].size() + 1;
    return size;
}

}  // namespace service::hub
