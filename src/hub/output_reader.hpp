// The output reader: the thread that turns a core's standard error into log entries, and the
// entry rules it applies, as a pure step over each chunk it reads.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.hpp"
#include "limits/limits.hpp"

namespace service::hub {

class LogRing;

// Splits a stream into log entries. A line ends at LF, which is dropped with one CR before it;
// each maximal subpart of an ill-formed UTF-8 sequence becomes U+FFFD, so entries are always UTF-8
// and reading never stops; a line longer than `entry_bytes` becomes successive entries, cut
// between characters. Of a line still in progress it holds at most `entry_bytes` bytes (and up to
// 3 of a character cut by the end of a read).
class EntrySplitter {
  public:
    // Receives entries in stream order, in batches; the views are valid during the call only.
    using Emit = std::function<void(std::span<const std::string_view>)>;

    // `keep`: the most entries of one chunk that can matter (the ring's size): older ones of the
    // same chunk are dropped unseen, unchecked. `entry_bytes` is at least 4, a character's most.
    explicit EntrySplitter(std::size_t keep = limits::kLogEntries,
                           std::size_t entry_bytes = limits::kLogEntryBytes);

    // The stream's next bytes: hands on the last `keep` of the entries they complete.
    void feed(std::string_view chunk, const Emit& emit);
    // At the end of the stream: its last line if that had no LF, as it came, CR and all.
    void finish(const Emit& emit);

    // Bytes held for the line in progress, storage included.
    std::size_t held_bytes() const { return line_.capacity() + carry_.size(); }

  private:
    void extend_line(std::string_view bytes, bool more_follows, const Emit& emit);
    void complete_line(std::string_view rest, const Emit& emit);
    void whole_line(std::string_view line, bool valid, const Emit& emit);
    void add(std::string_view entry);
    void add_copy(std::string_view entry, const Emit& emit);
    void make_room(const Emit& emit);
    void flush(const Emit& emit);

    std::size_t keep_, entry_bytes_;
    std::string line_;        // the line in progress since its last entry, repaired
    std::string carry_;       // a character cut by the end of the last chunk, as read
    bool continued_ = false;  // the line in progress has given entries already
    std::string arena_;       // entries that are not views of the chunk, until handed on
    std::vector<std::string_view> entries_;  // the entries of the chunk so far, the last ones
};

// Starts the detached thread that adds the entries read from `read_end` to `ring` until end of
// stream or a read error, then closes it. Each read's entries enter the ring together. The thread
// shares the ring, so it may outlive whoever launched the core.
void start_output_reader(base::UniqueFd read_end, std::shared_ptr<LogRing> ring);

}  // namespace service::hub
