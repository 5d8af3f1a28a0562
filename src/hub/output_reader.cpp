// The reader thread of one core's standard error and the entry rules it reads by.
#include "hub/output_reader.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

#include "base/thread.hpp"
#include "codec/utf8.hpp"
#include "hub/log_ring.hpp"
#include "hub/thread_failure.hpp"

namespace service::hub {

namespace {

constexpr std::size_t kReaderStackSize = 2 * 1024 * 1024;
// Entries of a chunk that are not views of it (repaired lines, and pieces of a line that crossed
// reads) wait here to be handed on in one batch; when it is full they go early.
constexpr std::size_t kArenaEntries = 4;

std::string_view without_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// What one reader thread owns: the pipe's read end, its buffer and the splitter between reads.
struct Reader {
    base::UniqueFd fd;
    std::shared_ptr<LogRing> ring;  // where the entries enter, shared with the hub
    // Left uninitialised: see start_output_reader.
    std::array<char, limits::kReaderReadSize> buffer;
    EntrySplitter splitter;
};

void read_lines(Reader& reader) {
    const EntrySplitter::Emit emit = [&](std::span<const std::string_view> entries) {
        reader.ring->add_all(entries);
    };
    for (;;) {
        const ssize_t n = ::read(reader.fd.get(), reader.buffer.data(), reader.buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return;  // the unfinished line is dropped
        if (n == 0) {
            reader.splitter.finish(emit);
            return;
        }
        reader.splitter.feed({reader.buffer.data(), static_cast<std::size_t>(n)}, emit);
    }
}

}  // namespace

EntrySplitter::EntrySplitter(std::size_t keep, std::size_t entry_bytes)
    : keep_(keep), entry_bytes_(entry_bytes) {}

void EntrySplitter::feed(std::string_view chunk, const Emit& emit) {
    const auto last_lf = chunk.rfind('\n');
    if (last_lf == std::string_view::npos) {
        extend_line(chunk, true, emit);
        flush(emit);
        return;
    }
    std::string_view lines = chunk.substr(0, last_lf);  // complete lines, without the last LF
    const std::string_view tail = chunk.substr(last_lf + 1);

    // Each line gives at least one entry, so only the last `keep_` lines can give one that is
    // kept; when the line in progress is not among them it is dropped with the others.
    std::size_t start = 0, found = 0;
    for (auto lf = lines.size(); found < keep_ && lf > 0; ++found) {
        lf = lines.rfind('\n', lf - 1);
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    bool more = true;  // lines after the one in progress
    if (found == keep_) {
        line_.clear();
        carry_.clear();
        continued_ = false;
        lines.remove_prefix(start);
    } else {
        const auto lf = lines.find('\n');
        complete_line(lines.substr(0, lf), emit);
        more = lf != std::string_view::npos;
        if (more) lines.remove_prefix(lf + 1);
    }
    if (more) {
        // Nearly every chunk is ASCII through and through; one check of it spares one per line.
        const bool ascii = codec::is_ascii(lines);
        for (;;) {
            const auto lf = lines.find('\n');
            whole_line(lines.substr(0, lf), ascii, emit);
            if (lf == std::string_view::npos) break;
            lines.remove_prefix(lf + 1);
        }
    }
    extend_line(tail, true, emit);
    flush(emit);
}

void EntrySplitter::finish(const Emit& emit) {
    if (!carry_.empty()) extend_line({}, false, emit);
    if (!line_.empty()) add_copy(line_, emit);
    line_.clear();
    continued_ = false;
    flush(emit);
}

// Adds `bytes` to the line in progress, handing on each entry it fills.
void EntrySplitter::extend_line(std::string_view bytes, bool more_follows, const Emit& emit) {
    if (line_.capacity() < entry_bytes_) line_.reserve(entry_bytes_);
    const auto full = [&] {
        add_copy(line_, emit);
        line_.clear();
        continued_ = true;
    };
    if (!carry_.empty()) {
        // The character the last chunk cut, judged with the bytes that follow it.
        std::array<char, 8> joined{};
        const std::size_t had = carry_.size();
        const std::size_t more = std::min(bytes.size(), 4 - had);
        carry_.copy(joined.data(), had);
        bytes.copy(joined.data() + had, more);
        const codec::Unit unit = codec::first_unit({joined.data(), had + more});
        if (unit.kind == codec::Unit::Kind::truncated && more_follows) {
            carry_.append(bytes.substr(0, more));
            return;
        }
        const std::string_view text = unit.kind == codec::Unit::Kind::character
                                          ? std::string_view(joined.data(), unit.size)
                                          : codec::kReplacement;
        if (line_.size() + text.size() > entry_bytes_) full();
        line_.append(text);
        bytes.remove_prefix(unit.size - had);
        carry_.clear();
    }
    while (!bytes.empty()) {
        bytes.remove_prefix(
            codec::append_repaired(line_, bytes, entry_bytes_ - line_.size(), more_follows));
        if (bytes.empty()) break;
        if (more_follows && codec::first_unit(bytes).kind == codec::Unit::Kind::truncated) {
            carry_.assign(bytes);
            break;
        }
        full();
    }
}

// Ends the line in progress with `rest`, the bytes before its LF.
void EntrySplitter::complete_line(std::string_view rest, const Emit& emit) {
    if (line_.empty() && carry_.empty() && !continued_) {
        whole_line(rest, false, emit);
        return;
    }
    extend_line(rest, false, emit);
    if (!line_.empty() && line_.back() == '\r') line_.pop_back();
    // A CR alone after a full entry leaves nothing to add.
    if (!line_.empty() || !continued_) add_copy(line_, emit);
    line_.clear();
    continued_ = false;
}

// A line that this chunk holds from start to LF (excluded); `valid` when it is known to be UTF-8.
void EntrySplitter::whole_line(std::string_view line, bool valid, const Emit& emit) {
    line = without_cr(line);
    if (valid || codec::is_utf8(line)) {
        do {
            std::size_t size = std::min(line.size(), entry_bytes_);
            while (size < line.size() && codec::is_continuation(line[size])) --size;
            add(line.substr(0, size));
            line.remove_prefix(size);
        } while (!line.empty());
        return;
    }
    while (!line.empty()) {
        make_room(emit);
        const std::size_t at = arena_.size();
        line.remove_prefix(codec::append_repaired(arena_, line, entry_bytes_, false));
        add(std::string_view(arena_).substr(at));
    }
}

void EntrySplitter::add(std::string_view entry) {
    // Entries older than the last `keep_` go in batches, so that dropping them costs little each.
    if (entries_.size() == 2 * keep_) entries_.erase(entries_.begin(), entries_.begin() + keep_);
    entries_.push_back(entry);
}

void EntrySplitter::add_copy(std::string_view entry, const Emit& emit) {
    make_room(emit);
    const std::size_t at = arena_.size();
    arena_.append(entry);
    add(std::string_view(arena_).substr(at));
}

// Room in the arena for one more entry without moving it, since entries view it.
void EntrySplitter::make_room(const Emit& emit) {
    if (arena_.capacity() < kArenaEntries * entry_bytes_) {
        flush(emit);
        arena_.reserve(kArenaEntries * entry_bytes_);
    }
    if (arena_.capacity() - arena_.size() < entry_bytes_) flush(emit);
}

void EntrySplitter::flush(const Emit& emit) {
    if (!entries_.empty()) {
        const std::span<const std::string_view> all(entries_);
        emit(all.size() > keep_ ? all.last(keep_) : all);
    }
    entries_.clear();
    arena_.clear();
}

void start_output_reader(base::UniqueFd read_end, std::shared_ptr<LogRing> ring) {
    // Not make_unique, which would zero the buffer and so make all of it resident from the start.
    std::unique_ptr<Reader> reader(new Reader);
    reader->fd = std::move(read_end);
    reader->ring = std::move(ring);
    // The read end closes with the reader, once the thread has read it to its end.
    const int error = base::start_detached([reader = std::move(reader)] { read_lines(*reader); },
                                           kReaderStackSize);
    if (error != 0) fatal_thread_failure(error);
}

}  // namespace service::hub
