// The log ring: the newest 100 entries the service keeps, the only log it has.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace service::hub {

// The most entries the ring holds.
inline constexpr std::size_t kLogCapacity = 100;

// The ring itself: a fixed array of slots, so appending never grows it; each entry is a message
// followed by "\n".
class LogRing {
public:
    // Adds an entry at the back, dropping the oldest first when the ring is full.
    void push(std::string entry);
    // The same for the entry `message` + "\n", built in the storage of the entry it drops.
    void push_copy(std::string_view message);
    // Calls f(entry) for every entry, oldest first.
    template <class F>
    void for_each(F&& f) const {
        for (std::size_t i = 0; i < count_; ++i) f(slots_[(head_ + i) % kLogCapacity]);
    }
    std::size_t size() const { return count_; }
    // Every entry, oldest first, joined with one "\n" between entries; built again only after
    // the ring has changed, so a reader that asks again and again shares one copy.
    std::shared_ptr<const std::string> joined();

    mutable std::mutex mutex;  // guards everything below

private:
    std::array<std::string, kLogCapacity> slots_;
    std::size_t head_ = 0;   // slot of the oldest entry
    std::size_t count_ = 0;  // entries held, at most kLogCapacity
    std::uint64_t pushes_ = 0;  // changes so far
    std::shared_ptr<const std::string> joined_;  // as of `joined_pushes_` changes
    std::uint64_t joined_pushes_ = 0;
};

LogRing& LOGS();

// Appends one entry, evicting the oldest when the ring is full. Callable from any thread.
void log_message(std::string message);
// The same from a view: once the ring is full, the evicted entry's storage takes the copy, so
// a stream of lines costs no allocation per line.
void log_copy(std::string_view message);
// log_copy for each message in order, under one lock: a reader's lines of one chunk.
void log_copies(std::span<const std::string_view> messages);

// Copies of the entries, oldest first.
std::vector<std::string> logs_entries();

// The body of GET /logs: every entry, oldest first, joined with one "\n" between entries.
std::string logs_snapshot();
// The same, shared rather than copied: what GET /logs sends.
std::shared_ptr<const std::string> logs_body();

}  // namespace service::hub
