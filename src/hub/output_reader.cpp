// The reader thread of one core's standard error and the line rules it reads by.
#include "hub/output_reader.hpp"

#include <pthread.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>

#include "codec/utf8.hpp"
#include "hub/hub.hpp"

namespace service::hub {

namespace {

constexpr std::size_t kReaderStackSize = 2 * 1024 * 1024;
// Storage a line longer than this leaves behind is given back once the line is logged, rather than
// kept for as long as the core runs.
constexpr std::size_t kKeptLineStorage = 64 * 1024;

bool is_valid_line(std::string_view bytes) {
    return codec::is_ascii(bytes) || codec::is_utf8(bytes);
}

std::string_view without_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// What one reader thread owns: the pipe's read end, its buffer and the line state between reads.
struct Reader {
    UniqueFd fd;
    Hub* hub;                                  // whose LOGS the lines enter
    std::array<char, kReaderReadSize> buffer;  // left uninitialised: see start_output_reader
    PartialLine partial;
    std::vector<std::string_view> lines;  // the lines of the latest read, reused read after read
};

void release_if_large(std::string& storage) {
    if (storage.capacity() > kKeptLineStorage) std::string().swap(storage);
}

void read_lines(Reader& reader) {
    for (;;) {
        const ssize_t n = ::read(reader.fd.get(), reader.buffer.data(), reader.buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return;  // the unfinished line is dropped
        if (n == 0) {
            if (auto last = last_line(reader.partial)) reader.hub->log_message(*last);
            return;
        }
        const bool valid = split_lines({reader.buffer.data(), static_cast<std::size_t>(n)},
                                       reader.partial, reader.lines, limits::kLogEntries);
        if (!reader.lines.empty()) reader.hub->log_messages(reader.lines);
        if (!valid) return;
        release_if_large(reader.partial.completed);
    }
}

void* reader_main(void* arg) {
    std::unique_ptr<Reader> reader(static_cast<Reader*>(arg));
    read_lines(*reader);
    return nullptr;  // the read end closes with the reader
}

}  // namespace

bool split_lines(std::string_view chunk, PartialLine& partial, std::vector<std::string_view>& lines,
                 std::size_t keep) {
    lines.clear();
    // Lines older than the last `keep` go in batches, so that dropping them costs little per line.
    const auto add = [&](std::string_view line) {
        if (lines.size() == 2 * keep) lines.erase(lines.begin(), lines.begin() + keep);
        lines.push_back(without_cr(line));
    };
    const auto finish = [&] {
        if (lines.size() > keep) lines.erase(lines.begin(), lines.end() - keep);
    };
    auto lf = chunk.find('\n');
    if (lf == std::string_view::npos) {
        partial.bytes.append(chunk);
        return true;
    }
    if (!partial.bytes.empty()) {
        // The completed line moves out of the way of the next partial one; swapping the two
        // strings keeps both buffers, so this costs no allocation once they have grown.
        partial.bytes.append(chunk.substr(0, lf));
        partial.completed.swap(partial.bytes);
        partial.bytes.clear();
        if (!is_valid_line(partial.completed)) return false;
        add(partial.completed);
        chunk.remove_prefix(lf + 1);
        lf = chunk.find('\n');
    }
    // Nearly every chunk is ASCII through and through; one check of it spares one per line.
    const bool ascii = codec::is_ascii(chunk);
    for (; lf != std::string_view::npos; lf = chunk.find('\n')) {
        const std::string_view line = chunk.substr(0, lf);
        if (!ascii && !is_valid_line(line)) {
            finish();
            return false;
        }
        add(line);
        chunk.remove_prefix(lf + 1);
    }
    finish();
    partial.bytes.assign(chunk);
    return true;
}

std::optional<std::string_view> last_line(const PartialLine& partial) {
    if (partial.bytes.empty() || !is_valid_line(partial.bytes)) return std::nullopt;
    return partial.bytes;
}

void start_output_reader(UniqueFd read_end, Hub& hub) {
    // Not make_unique, which would zero the buffer and so make all of it resident from the start.
    std::unique_ptr<Reader> reader(new Reader);
    reader->fd = std::move(read_end);
    reader->hub = &hub;
    pthread_attr_t attr;
    int rc = ::pthread_attr_init(&attr);
    if (rc == 0) rc = ::pthread_attr_setstacksize(&attr, kReaderStackSize);
    if (rc == 0) rc = ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    if (rc == 0) rc = ::pthread_create(&thread, &attr, reader_main, reader.get());
    ::pthread_attr_destroy(&attr);
    if (rc != 0) fatal_thread_failure(rc);
    reader.release();  // the thread owns it now
}

}  // namespace service::hub
