// posix_spawn of the core with a close-on-exec stderr pipe, and the reader thread that turns the
// pipe's lines into log entries.
#include "service/hub/launcher.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "service/hub/descriptors.hpp"
#include "service/hub/digest.hpp"
#include "service/hub/log_ring.hpp"
#include "service/hub/spawn.hpp"
#include "service/hub/state.hpp"
#include "service/hub/utf8.hpp"

namespace service::hub {

namespace {

constexpr std::size_t kReaderStackSize = 2 * 1024 * 1024;
constexpr std::size_t kReaderBufferSize = 8192;
bool has_nul(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

// ---- Output reader ------------------------------------------------------------------------------

// What one reader thread owns: the pipe's read end and its buffer.
struct Reader {
    UniqueFd fd;
    std::array<char, kReaderBufferSize> buffer;
};

bool is_valid_line(std::string_view bytes) {
    return is_ascii(bytes) || is_utf8(bytes);
}

std::string_view without_cr(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// Logs one line whose LF has been cut off; false when it is not UTF-8 and reading must stop.
bool log_line(std::string_view line) {
    if (!is_valid_line(line)) return false;
    log_message(without_cr(line));
    return true;
}

// The lines of one chunk on their way to the ring: they enter it together, so a chunk of short
// lines takes the ring's lock once rather than once per line.
class LineBatch {
public:
    void add(std::string_view line) {
        if (count_ == lines_.size()) flush();
        lines_[count_++] = line;
    }
    void flush() {
        if (count_ > 0) log_messages({lines_.data(), count_});
        count_ = 0;
    }

private:
    std::array<std::string_view, 128> lines_;
    std::size_t count_ = 0;
};

// Splits one chunk into lines; false when a line is not UTF-8 and reading must stop. Lines that
// came before the bad one are logged.
bool log_chunk(std::string_view chunk, std::string& pending) {
    auto lf = chunk.find('\n');
    if (lf == std::string_view::npos) {
        pending.append(chunk);
        return true;
    }
    if (!pending.empty()) {
        pending.append(chunk.substr(0, lf));
        if (!log_line(pending)) return false;
        pending.clear();
        chunk.remove_prefix(lf + 1);
        lf = chunk.find('\n');
    }
    // Nearly every chunk is ASCII through and through; one check of it spares one per line.
    const bool ascii = is_ascii(chunk);
    LineBatch batch;
    for (; lf != std::string_view::npos; lf = chunk.find('\n')) {
        const std::string_view line = chunk.substr(0, lf);
        if (!ascii && !is_valid_line(line)) {
            batch.flush();
            return false;
        }
        batch.add(without_cr(line));
        chunk.remove_prefix(lf + 1);
    }
    batch.flush();
    pending.append(chunk);
    return true;
}

void read_lines(Reader& reader) {
    std::string pending;  // the start of a line whose LF has not arrived yet
    for (;;) {
        const ssize_t n = ::read(reader.fd.get(), reader.buffer.data(), reader.buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return;  // the unfinished line is dropped
        if (n == 0) {
            // A last line without LF is logged exactly as it came, CR and all.
            if (!pending.empty() && is_valid_line(pending)) log_message(pending);
            return;
        }
        if (!log_chunk({reader.buffer.data(), static_cast<std::size_t>(n)}, pending)) return;
    }
}

void* reader_main(void* arg) {
    std::unique_ptr<Reader> reader(static_cast<Reader*>(arg));
    read_lines(*reader);
    return nullptr;  // the read end closes with the reader
}

void start_reader(UniqueFd read_end) {
    auto reader = std::make_unique<Reader>();
    reader->fd = std::move(read_end);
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

// ---- Spawning -----------------------------------------------------------------------------------

// Owners of the posix_spawn parameter objects; `error` is the init call's result.
struct SpawnActions {
    posix_spawn_file_actions_t value;
    int error = ::posix_spawn_file_actions_init(&value);
    ~SpawnActions() {
        if (error == 0) ::posix_spawn_file_actions_destroy(&value);
    }
};

struct SpawnAttributes {
    posix_spawnattr_t value;
    int error = ::posix_spawnattr_init(&value);
    ~SpawnAttributes() {
        if (error == 0) ::posix_spawnattr_destroy(&value);
    }
};

// posix_spawn of the digested file with stderr on the pipe and SIGPIPE back to its default.
std::optional<LaunchError> spawn(const std::string& path, int exe_fd,
                                 const std::vector<char*>& argv, int stderr_fd, pid_t& pid) {
    SpawnActions actions;
    if (actions.error != 0) return LaunchError::from_errno(actions.error);
    SpawnAttributes attributes;
    if (attributes.error != 0) return LaunchError::from_errno(attributes.error);

    int rc = ::posix_spawn_file_actions_adddup2(&actions.value, stderr_fd, STDERR_FILENO);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&attributes.value, &defaults);
    if (rc == 0) rc = ::posix_spawnattr_setflags(&attributes.value, POSIX_SPAWN_SETSIGDEF);
    if (rc != 0) return LaunchError::from_errno(rc);
    return spawn_checked(exe_fd, path, argv.data(), actions.value, attributes.value, pid);
}

}  // namespace

std::string LaunchError::text() const {
    if (code == 0) return message;
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

std::variant<Executable, LaunchError> open_executable(const std::string& path) {
    if (has_nul(path)) return LaunchError::with_text(kNulByteMessage);
    const int fd = ::open(path.c_str(), kDigestOpenFlags);
    if (fd < 0) return LaunchError::from_errno(errno);
    return Executable{UniqueFd(fd)};
}

std::variant<ChildProcess, LaunchError> spawn_core(const StartParams& params, Executable exe) {
    std::vector<const std::string*> arguments{&params.path};
    if (params.args) {
        for (const std::string& arg : *params.args) arguments.push_back(&arg);
    } else {
        arguments.push_back(&params.arg);  // one argument, never split, even when empty
    }
    for (const std::string* arg : arguments) {
        if (has_nul(*arg)) return LaunchError::with_text(kNulByteMessage);
    }
    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string* arg : arguments) argv.push_back(const_cast<char*>(arg->c_str()));
    argv.push_back(nullptr);

    int fds[2];
    if (int rc = output_pipe(fds); rc != 0) return LaunchError::from_errno(rc);
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);

    pid_t pid = -1;
    auto failed = spawn(params.path, exe.fd.get(), argv, write_end.get(), pid);
    exe.fd.reset();
    // Only the core and whatever inherits its stderr may hold the write end, so the reader sees
    // end of stream once they are all gone.
    write_end.reset();
    if (failed) return std::move(*failed);

    ChildProcess child(pid);
    start_reader(std::move(read_end));
    return child;
}

void fatal_thread_failure(int error) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", std::strerror(error));
    std::abort();
}

}  // namespace service::hub
