// What the test core writes about itself: the pid of each start (CORE_STARTS) and a report of its
// command line, descriptors and SIGPIPE disposition (CORE_REPORT).
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace test_support {

// The lines of a text, without their LFs.
std::vector<std::string> lines_of(const std::string& text);

// Pids written to the starts file, one per launch; none when it does not exist yet.
std::vector<pid_t> starts(const std::string& path);

// What a test core wrote to its report file.
struct CoreReport {
    std::vector<std::string> argv;
    std::string fds;      // e.g. "fds 0 1 2"
    std::string sigpipe;  // "sigpipe default" or "sigpipe ignored"
};

// The report at `path`, once it has been written (nothing if it is not within the usual bound).
std::optional<CoreReport> wait_for_report(const std::string& path);

}  // namespace test_support
