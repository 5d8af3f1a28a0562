// Whether a file may be launched as root, judged from facts of its opened descriptor: only a
// file that root alone can change is digested, since anyone who may write it may write it
// between the digest and the launch.
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <string_view>

#include "os/executable_file.hpp"

namespace service::hub {

// The verdict on a regular file, first failing check first; each has its own refusal text.
enum class FileVerdict {
    trusted,
    pseudo_file_system,  // the kernel makes up its contents: nothing to launch
    user_served,         // a user's process answers for its contents (FUSE)
    ownership_ignored,   // its volume enforces no owners (macOS)
    not_root_owned,      // owned by someone other than root or `service_uid`
    writable_by_others,  // group or other write permission
    acl_grants_write,    // an access control entry lets someone else write it
    too_large,           // larger than limits::kProgramBytes
};
inline constexpr std::size_t kVerdicts = static_cast<std::size_t>(FileVerdict::too_large) + 1;

// The verdict for a regular file with these facts, launched by a service running as
// `service_uid`.
FileVerdict judge_file(const os::FileFacts& facts, uid_t service_uid);

// The refusal texts, in the order of FileVerdict (`trusted` has none): each says what lets someone
// else change the file, or why nothing is launched from it, and what is launched instead.
inline constexpr std::array<std::string_view, kVerdicts> kVerdictMessages = {
    "",
    "the file lies on a kernel pseudo file system (such as /proc or /sys): no program is launched "
    "from there",
    "the file lies on a file system that a user's process serves (FUSE): only a file that root "
    "alone can change is launched",
    "the file lies on a volume whose owners are ignored: only a file that root alone can change "
    "is launched",
    "the file is not owned by root: only a file that root alone can change is launched",
    "the file's group or other users may write it: only a file that root alone can change is "
    "launched",
    "an access control entry lets another user write the file: only a file that root alone can "
    "change is launched",
    // Names limits::kProgramBytes (file_trust.cpp checks that they agree).
    "the file is larger than 1 GiB, the most a program launched here may be",
};

// The refusal text of a verdict other than `trusted`.
constexpr std::string_view verdict_message(FileVerdict verdict) {
    return kVerdictMessages[static_cast<std::size_t>(verdict)];
}

}  // namespace service::hub
