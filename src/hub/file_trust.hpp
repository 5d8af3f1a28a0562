// Whether a file may be launched as root, judged from facts of the file and of every directory on
// the way to it: anyone who may change the file could change it between its digest and its
// launch, and anyone who may change a directory on the way decides what the core finds beside
// itself (its libraries through $ORIGIN or @executable_path, its plugins, its data).
#pragma once

#include <sys/types.h>

#include <string_view>

#include "os/executable_file.hpp"

namespace service::hub {

// A verdict on the file or on a directory on the way to it, first failing check first; each has
// its own refusal text (verdict_message).
enum class FileVerdict {
    trusted,
    pseudo_file_system,   // the kernel makes up its contents: nothing to launch, no way to follow
    user_served,          // a user's process answers for its contents (FUSE)
    network_file_system,  // a server's word stands for its owners (NFS, SMB, 9p)
    nosuid_file_system,   // mounted nosuid: user media, images, user mounts
    ownership_ignored,    // its volume enforces no owners (macOS)
    not_root_owned,       // owned by someone other than root or `service_uid`
    writable_by_others,   // group or other write permission, sticky or not
    acl_grants_write,     // an access control entry lets someone else write it
    several_names,        // the file has another name, maybe in a directory a user can change
    not_immutable,        // the file could be given another name (macOS)
    too_large,            // larger than limits::kProgramBytes
};

// Where a verdict was reached.
enum class Judged { file, directory };

// The verdict for a regular file with these facts, launched by a service running as
// `service_uid`. With `one_name_required` (os::opened_name_is_recorded() false), the file must
// have a single name and be immutable.
FileVerdict judge_file(const os::FileFacts& facts, uid_t service_uid, bool one_name_required);

// The verdict for a directory the way to the file passes through: only root (or `service_uid`)
// may add, remove or rename a name in it, on a file system whose owners mean something.
FileVerdict judge_directory(const os::FileFacts& facts, uid_t service_uid);

// The refusal text of a verdict other than `trusted`, reached where `judged` says: what lets
// someone else change it, or why nothing is launched from there, and what is launched instead.
std::string_view verdict_message(FileVerdict verdict, Judged judged = Judged::file);

}  // namespace service::hub
