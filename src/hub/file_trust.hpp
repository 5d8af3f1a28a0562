// Whether a file may be launched as root, judged from facts of its opened descriptor: only a
// file that root alone can change is digested, since anyone who may write it may write it
// between the digest and the launch.
#pragma once

#include <sys/types.h>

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

// The verdict for a regular file with these facts, launched by a service running as
// `service_uid`.
FileVerdict judge_file(const os::FileFacts& facts, uid_t service_uid);

// The refusal text of a verdict other than `trusted`.
std::string_view verdict_message(FileVerdict verdict);

}  // namespace service::hub
