// Helpers of the hub's in-process tests: a copy of the test core, the hub's log and digests, and
// the shared support (scratch directories, polling, the test core's records) under short names.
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
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "hub/approval.hpp"
#include "hub/child_process.hpp"
#include "hub/digest.hpp"
#include "hub/hub.hpp"
#include "hub/log_ring.hpp"
#include "os/descriptors.hpp"
#include "support/case_name.hpp"
#include "support/core_records.hpp"
#include "support/files.hpp"
#include "support/poll.hpp"
#include "support/process_info.hpp"

namespace hub_test {

namespace fs = std::filesystem;
using test_support::CoreReport;
using test_support::eventually;
using test_support::lines_of;
using test_support::read_file;
using test_support::starts;
using test_support::TempDir;
using test_support::wait_for_report;
using test_support::write_file;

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

// A copy of the test core, pinned as a core must be (test_support::pin_core_file), so a test may
// remove or replace it once unpinned; `extra` is appended to change its digest without changing
// what it does.
inline void copy_test_core(const std::string& to, mode_t mode = 0755,
                           const std::string& extra = "") {
    test_support::unpin_core_file(to);
    write_file(to, read_file(TEST_CORE_PATH) + extra, mode);
    test_support::pin_core_file(to);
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
    service::os::close_inherited_on_exec();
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

using test_support::case_name;

// The log entries, oldest first, read back from the body of GET /logs: each entry is its message
// (no message holds an LF) and one LF, and one more LF separates it from the next.
inline std::vector<std::string> split_entries(const std::string& body) {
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

inline std::vector<std::string> log_entries(service::hub::Hub& hub) {
    return split_entries(*hub.logs_body());
}

inline std::vector<std::string> log_entries(service::hub::LogRing& ring) {
    return split_entries(*ring.body());
}

inline bool logged(service::hub::Hub& hub, const std::string& message) {
    for (const std::string& entry : log_entries(hub))
        if (entry == message + "\n") return true;
    return false;
}

}  // namespace hub_test
