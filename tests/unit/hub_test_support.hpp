// Helpers shared by the hub's in-process tests: a scratch directory, a copy of the test core,
// deadline polling, the test core's report and start files, and the hub's log and digests.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "hub/child_process.hpp"
#include "hub/digest.hpp"
#include "hub/launcher.hpp"
#include "hub/log_ring.hpp"
#include "support/process_info.hpp"

namespace hub_test {

namespace fs = std::filesystem;

// Polls `done` until it holds or the deadline passes; the result says which.
template <class Pred>
bool wait_until(Pred done, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The digest of the file at `path` as the hub computes it, empty when it cannot be opened.
inline std::string digest_of(const std::string& path) {
    auto opened = service::hub::open_executable(path);
    auto* exe = std::get_if<service::hub::Executable>(&opened);
    return exe != nullptr ? service::hub::fd_digest(exe->fd.get()) : std::string();
}

// The reply to a start refused for its file's digest.
inline std::string refusal(const std::string& computed, const std::string& approved) {
    return "The SHA256 hash of the program requesting execution is: " + computed +
           ". The helper program only allows execution of applications with the SHA256 hash: " +
           approved + ".";
}

// The launch error text the system gives for `error`.
inline std::string os_error(int error) {
    return std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")";
}

// A fresh directory, removed with everything in it.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "hubtest.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::string& path, const std::string& content, mode_t mode = 0644) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << content;
    }
    ::chmod(path.c_str(), mode);
}

// A copy of the test core, so a test may remove or replace it; `extra` is appended to change its
// digest without changing what it does.
inline void copy_test_core(const std::string& to, mode_t mode = 0755,
                           const std::string& extra = "") {
    write_file(to, read_file(TEST_CORE_PATH) + extra, mode);
}

inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Pids written by the test core to CORE_STARTS, one per launch.
inline std::vector<pid_t> starts(const std::string& path) {
    std::vector<pid_t> pids;
    for (const std::string& line : lines_of(read_file(path))) pids.push_back(std::stoi(line));
    return pids;
}

// What a test core wrote to CORE_REPORT.
struct CoreReport {
    std::vector<std::string> argv;
    std::string fds;      // e.g. "fds 0 1 2"
    std::string sigpipe;  // "sigpipe default" or "sigpipe ignored"
};

inline std::optional<CoreReport> wait_for_report(const std::string& path) {
    if (!wait_until([&] { return fs::exists(path); })) return std::nullopt;
    const std::vector<std::string> lines = lines_of(read_file(path));
    CoreReport report;
    const std::size_t argc = std::stoul(lines.at(0).substr(5));  // "argc N"
    report.argv.assign(lines.begin() + 1, lines.begin() + 1 + static_cast<long>(argc));
    report.fds = lines.at(1 + argc);
    report.sigpipe = lines.at(2 + argc);
    return report;
}

// True once the process is dead and reaped: a zombie still answers signal 0.
inline bool process_gone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Descriptors open in this process.
inline int open_fd_count() {
    return static_cast<int>(test_support::descriptor_count(::getpid()));
}

// Threads of this process.
inline int thread_count() {
    return test_support::thread_count();
}

// Descriptors the test runner handed down are not the hub's: keep them out of the cores.
inline void close_inherited_descriptors_on_exec() {
    for (int fd = 3; fd < 1024; ++fd) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

// Kills and reaps a core a test launched directly, whatever the test's outcome.
struct Reaped {
    explicit Reaped(service::hub::ChildProcess c) : child(std::move(c)) {}
    ~Reaped() {
        child.kill();
        child.wait();
    }
    service::hub::ChildProcess child;
};

// Names a parameterised case after its `name` field.
template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& param) {
    return param.param.name;
}

// The log entries, oldest first, read back from the body of GET /logs: each entry is its message
// (no message holds an LF) and one LF, and one more LF separates it from the next.
inline std::vector<std::string> log_entries() {
    const std::string body = *service::hub::logs_body();
    std::vector<std::string> entries;
    std::size_t at = 0;
    while (at < body.size()) {
        const std::size_t lf = body.find('\n', at);
        if (lf == std::string::npos) {
            ADD_FAILURE() << "an entry without its LF: " << body.substr(at);
            break;
        }
        entries.push_back(body.substr(at, lf + 1 - at));
        at = lf + 2;  // past the entry's LF and the one between entries
    }
    return entries;
}

inline bool logged(const std::string& message) {
    for (const std::string& entry : log_entries())
        if (entry == message + "\n") return true;
    return false;
}

}  // namespace hub_test
