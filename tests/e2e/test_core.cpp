// A stand-in core for the hub's tests: it does what its environment asks, in this order.
//
//   CORE_STARTS=path        append one line holding this process's pid to `path`, so tests can
//                           count launches and learn their pids
//   CORE_REPORT=path        write a report to `path` (atomically, through a rename):
//                             "argc N", then the N arguments one per line (argument 0 first),
//                             then "fds 0 1 2 ..." (this process's open descriptors, ascending),
//                             then "sigpipe default" or "sigpipe ignored"
//   CORE_REPORT_DIR=dir     the same report, written to dir/<pid>
//   CORE_STATE=path         write what the process was started with to `path` (atomically):
//                             "nofile SOFT HARD" (RLIMIT_NOFILE, "inf" for unlimited),
//                             "ignored N N ..." (signals whose action is SIG_IGN),
//                             "blocked N N ..." (signals in the mask)
//   CORE_BACKGROUND_MS=ms   fork a background process that keeps stderr open, sleeps ms, writes
//                           CORE_BACKGROUND_STDERR (escapes as below) to stderr, and exits
//   CORE_STDOUT=text        write text to stdout
//   CORE_STDERR=text        write text to stderr in one go; escapes: \n \r \t \\ \xHH
//   CORE_STDERR_REPEAT=N    ...N times over instead (a line of any length, with no LF in text)
//   CORE_STDERR_EVERY_MS=ms then write text again every ms milliseconds, until killed (a write
//                           to a closed pipe kills it: SIGPIPE is left at its default)
//   CORE_LINES=N            write N lines to stderr: line i is the number i padded with '.' to
//                           CORE_LINE_LENGTH bytes (default 99), then LF
//   CORE_EXIT_MS=ms         after ms milliseconds, exit with status CORE_EXIT_CODE (default 0)...
//   CORE_SIGNAL=n           ...or die by signal n instead (at once when CORE_EXIT_MS is unset)
// Without CORE_EXIT_MS and CORE_SIGNAL it sleeps until killed.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "support/write_all.hpp"

namespace {

const char* env(const char* name) {
    return std::getenv(name);
}

long env_number(const char* name, long fallback) {
    const char* value = env(name);
    return value != nullptr && *value != '\0' ? std::strtol(value, nullptr, 10) : fallback;
}

using test_support::write_all;

bool write_all(int fd, const std::string& text) {
    return write_all(fd, text.data(), text.size());
}

void sleep_ms(long ms) {
    timespec left{ms / 1000, (ms % 1000) * 1000000};
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string unescape(const char* text) {
    std::string out;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p != '\\' || p[1] == '\0') {
            out.push_back(*p);
            continue;
        }
        const char c = *++p;
        if (c == 'n') {
            out.push_back('\n');
        } else if (c == 'r') {
            out.push_back('\r');
        } else if (c == 't') {
            out.push_back('\t');
        } else if (c == 'x' && hex_digit(p[1]) >= 0 && hex_digit(p[2]) >= 0) {
            out.push_back(static_cast<char>(hex_digit(p[1]) * 16 + hex_digit(p[2])));
            p += 2;
        } else {
            out.push_back(c);  // "\\" and anything unknown stand for themselves
        }
    }
    return out;
}

void record_start(const char* path) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    write_all(fd, std::to_string(::getpid()) + "\n");
    ::close(fd);
}

std::vector<int> open_descriptors() {
    std::vector<int> fds;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) dir = ::opendir("/dev/fd");
    if (dir == nullptr) return fds;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd != ::dirfd(dir)) fds.push_back(fd);  // not the listing's own descriptor
    }
    ::closedir(dir);
    std::sort(fds.begin(), fds.end());
    return fds;
}

// Writes `text` to `path` through a rename: a reader polling for the file never sees half of it.
void write_atomically(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp" + std::to_string(::getpid());
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const bool written = write_all(fd, text);
    ::close(fd);
    if (written) ::rename(temporary.c_str(), path.c_str());
}

void write_report(const std::string& path, int argc, char** argv) {
    std::string report = "argc " + std::to_string(argc) + "\n";
    for (int i = 0; i < argc; ++i) report += std::string(argv[i]) + "\n";
    report += "fds";
    for (int fd : open_descriptors()) report += " " + std::to_string(fd);
    struct sigaction pipe_action {};
    ::sigaction(SIGPIPE, nullptr, &pipe_action);
    report += pipe_action.sa_handler == SIG_IGN ? "\nsigpipe ignored\n" : "\nsigpipe default\n";
    write_atomically(path, report);
}

std::string limit_text(rlim_t value) {
    return value == RLIM_INFINITY ? "inf" : std::to_string(value);
}

void write_state(const std::string& path) {
    rlimit nofile{};
    ::getrlimit(RLIMIT_NOFILE, &nofile);
    std::string state = "nofile " + limit_text(nofile.rlim_cur) + " " + limit_text(nofile.rlim_max);
    sigset_t mask;
    ::sigprocmask(SIG_BLOCK, nullptr, &mask);
    std::string ignored = "\nignored", blocked = "\nblocked";
    for (int sig = 1; sig < NSIG; ++sig) {
        struct sigaction action {};
        if (::sigaction(sig, nullptr, &action) == 0 && action.sa_handler == SIG_IGN)
            ignored += " " + std::to_string(sig);
        if (sigismember(&mask, sig) == 1) blocked += " " + std::to_string(sig);
    }
    write_atomically(path, state + ignored + blocked + "\n");
}

void start_background() {
    const long ms = env_number("CORE_BACKGROUND_MS", 0);
    if (::fork() != 0) return;
    sleep_ms(ms);
    if (const char* text = env("CORE_BACKGROUND_STDERR")) write_all(2, unescape(text));
    ::_exit(0);
}

void write_lines(long count, long length) {
    std::string chunk;
    chunk.reserve(1 << 16);
    for (long i = 1; i <= count; ++i) {
        std::string line = std::to_string(i);
        if (static_cast<long>(line.size()) < length)
            line.resize(static_cast<std::size_t>(length), '.');
        chunk += line;
        chunk.push_back('\n');
        if (chunk.size() >= (1 << 16) - 1) {
            if (!write_all(2, chunk)) return;
            chunk.clear();
        }
    }
    write_all(2, chunk);
}

// `text` CORE_STDERR_REPEAT times (once by default), in writes of about 64 KiB.
void write_repeated(const std::string& text) {
    long left = env_number("CORE_STDERR_REPEAT", 1);
    std::string chunk;
    while (left > 0) {
        chunk.clear();
        for (; left > 0 && chunk.size() < (1 << 16); --left) chunk += text;
        if (!write_all(2, chunk)) return;
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (const char* path = env("CORE_STARTS")) record_start(path);
    if (const char* path = env("CORE_STATE")) write_state(path);
    if (const char* path = env("CORE_REPORT")) write_report(path, argc, argv);
    if (const char* dir = env("CORE_REPORT_DIR")) {
        write_report(std::string(dir) + "/" + std::to_string(::getpid()), argc, argv);
    }
    if (env("CORE_BACKGROUND_MS") != nullptr) start_background();
    if (const char* text = env("CORE_STDOUT")) write_all(1, unescape(text));
    if (const char* text = env("CORE_STDERR")) write_repeated(unescape(text));
    if (env("CORE_LINES") != nullptr) {
        write_lines(env_number("CORE_LINES", 0), env_number("CORE_LINE_LENGTH", 99));
    }

    if (const char* text = env("CORE_STDERR"); text && env("CORE_STDERR_EVERY_MS")) {
        const std::string again = unescape(text);
        for (;;) {
            sleep_ms(env_number("CORE_STDERR_EVERY_MS", 0));
            if (!write_all(2, again)) return 1;
        }
    }

    const bool exits = env("CORE_EXIT_MS") != nullptr;
    const long signal_number = env_number("CORE_SIGNAL", 0);
    if (exits) sleep_ms(env_number("CORE_EXIT_MS", 0));
    if (signal_number != 0) {
        ::signal(static_cast<int>(signal_number), SIG_DFL);
        ::raise(static_cast<int>(signal_number));
    }
    if (exits) return static_cast<int>(env_number("CORE_EXIT_CODE", 0));
    for (;;) ::pause();
}
