// The log ring: the newest log entries in a fixed array of slots, and the body of GET /logs joined
// from them. Shared by the hub and the output readers, which may outlive it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/mutex.hpp"
#include "base/thread_annotations.hpp"
#include "limits/limits.hpp"

namespace service::hub {

class LogRing {
  public:
    LogRing() = default;
    LogRing(const LogRing&) = delete;
    LogRing& operator=(const LogRing&) = delete;

    // Adds the entry `message` + "\n", dropping the oldest once the ring is full. The entry is
    // built in the storage of the one it drops, so a stream of lines costs no allocation per line.
    void add(std::string_view message);
    // add for each message in order, under one lock: the lines of one read of a core's output.
    void add_all(std::span<const std::string_view> messages);
    // The body of GET /logs: every entry, oldest first, joined with one "\n" between entries.
    // Joined again only after the ring has changed, so readers that ask again and again share one
    // copy.
    std::shared_ptr<const std::string> body();

  private:
    void push(std::string_view message) REQUIRES(mutex_);
    std::size_t size_of_join() const REQUIRES(mutex_);

    // Taken by every call and nothing else while it is held: always the innermost lock of the
    // hub.
    base::Mutex mutex_;
    // Adding an entry never grows the array; each entry a message followed by "\n".
    std::array<std::string, limits::kLogEntries> slots_ GUARDED_BY(mutex_);
    std::size_t head_ GUARDED_BY(mutex_) = 0;       // slot of the oldest entry
    std::size_t count_ GUARDED_BY(mutex_) = 0;      // entries held
    std::uint64_t changes_ GUARDED_BY(mutex_) = 0;  // entries added so far
    // Every entry joined, as of `body_changes_`.
    std::shared_ptr<const std::string> body_ GUARDED_BY(mutex_);
    std::uint64_t body_changes_ GUARDED_BY(mutex_) = 0;
};

}  // namespace service::hub
