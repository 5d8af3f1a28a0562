// What the tests read about processes from the kernel, whose interfaces differ by platform:
// process_info_linux.cpp (/proc) and process_info_macos.cpp (libproc).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

// Threads of this process.
int thread_count();

// Descriptors open in `pid`. For this process the count may include one the listing itself holds,
// so compare it with an earlier count, not with a fixed number.
std::size_t descriptor_count(pid_t pid);

// Processes whose parent is `pid`, zombies included (a zombie would be a core nobody reaped).
std::vector<pid_t> children_of(pid_t pid);

// Processes in the process group `group`, zombies included.
std::vector<pid_t> group_members(pid_t group);

// The name the system gives `pid` (what ps and pgrep show); empty when it cannot be read.
std::string process_name(pid_t pid);

// Whether `pid` has a controlling terminal.
bool has_controlling_terminal(pid_t pid);

// Whether `pid` holds the file at `path` open, told by device and inode.
bool holds_open(pid_t pid, const std::string& path);

// Whether a launch runs the opened, digested file even after another was renamed over its path
// (Linux executes the descriptor), rather than refusing to let the renamed-over one run (macOS).
extern const bool kLaunchRunsDigestedFile;

// Whether descriptor `fd` of `pid` is open on the file now at `path` (the same device and inode);
// nothing when the system would not say.
std::optional<bool> descriptor_is_file(pid_t pid, int fd, const std::string& path);

// Resident memory of `pid` in KiB; 0 when it cannot be read.
std::size_t resident_kib(pid_t pid);

// The most memory this process has held resident, in KiB, since it started or since the last
// reset_peak_resident(); 0 when it cannot be read.
std::size_t peak_resident_kib();

// Starts the peak over from what is resident now; false where the system cannot (macOS).
bool reset_peak_resident();

}  // namespace test_support
