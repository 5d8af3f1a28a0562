// Whether a file may be launched as root, judged from facts of the file and of every directory on
// the way to it: anyone who may change the file could change it between its digest and its
// launch, and anyone who may change a directory on the way decides what the core finds beside
// itself (its libraries through $ORIGIN or @executable_path, its plugins, its data).
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <string_view>

#include "os/executable_file.hpp"

namespace service::hub {

// A verdict on the file or on a directory on the way to it, first failing check first; each has
// its own refusal text.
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
inline constexpr std::size_t kVerdicts = static_cast<std::size_t>(FileVerdict::too_large) + 1;

// Where a verdict was reached.
enum class Judged { file, directory };

// The verdict for a regular file with these facts, launched by a service running as
// `service_uid`. With `one_name_required` (os::opened_name_is_recorded() false), the file must
// have a single name and be immutable.
FileVerdict judge_file(const os::FileFacts& facts, uid_t service_uid, bool one_name_required);

// The verdict for a directory the way to the file passes through: only root (or `service_uid`)
// may add, remove or rename a name in it, on a file system whose owners mean something.
FileVerdict judge_directory(const os::FileFacts& facts, uid_t service_uid);

// The refusal texts of each verdict, for the file and for a directory on the way to it: what lets
// someone else change it, or why nothing is launched from there, and what is launched instead.
struct VerdictTexts {
    FileVerdict verdict;
    std::string_view file;
    std::string_view directory;  // empty where only the file is judged so
};
inline constexpr std::array<VerdictTexts, kVerdicts> kVerdictTexts = {{
    {FileVerdict::trusted, "", ""},
    {FileVerdict::pseudo_file_system,
     "the file lies on a kernel pseudo file system (such as /proc or /sys): no program is launched "
     "from there",
     "the path passes through a kernel pseudo file system (such as /proc or /sys): a core is "
     "found only through the service's own directories"},
    {FileVerdict::user_served,
     "the file lies on a file system that a user's process serves (FUSE): only a file that root "
     "alone can change is launched",
     "a directory on the way to the file lies on a file system that a user's process serves "
     "(FUSE): only a file in directories that root alone can change is launched"},
    {FileVerdict::network_file_system,
     "the file lies on a network file system, whose owners are a server's word: only a file that "
     "root alone can change is launched",
     "a directory on the way to the file lies on a network file system, whose owners are a "
     "server's word: only a file in directories that root alone can change is launched"},
    {FileVerdict::nosuid_file_system,
     "the file lies on a file system mounted nosuid, where owners grant nothing: only a file "
     "that root alone can change is launched",
     "a directory on the way to the file lies on a file system mounted nosuid, where owners grant "
     "nothing: only a file in directories that root alone can change is launched"},
    {FileVerdict::ownership_ignored,
     "the file lies on a volume whose owners are ignored: only a file that root alone can change "
     "is launched",
     "a directory on the way to the file lies on a volume whose owners are ignored: only a file "
     "in directories that root alone can change is launched"},
    {FileVerdict::not_root_owned,
     "the file is not owned by root: only a file that root alone can change is launched",
     "a directory on the way to the file is not owned by root: only a file in directories that "
     "root alone can change is launched"},
    {FileVerdict::writable_by_others,
     "the file's group or other users may write it: only a file that root alone can change is "
     "launched",
     "a directory on the way to the file lets its group or other users add names to it, sticky "
     "or not: only a file in directories that root alone can change is launched"},
    {FileVerdict::acl_grants_write,
     "an access control entry lets another user write the file: only a file that root alone can "
     "change is launched",
     "an access control entry lets another user add or remove names in a directory on the way to "
     "the file: only a file in directories that root alone can change is launched"},
    {FileVerdict::several_names,
     "the file has more than one name: only a file with one name, made immutable (chflags uchg), "
     "is launched",
     ""},
    {FileVerdict::not_immutable,
     "the file is not immutable: only a file with one name, made immutable (chflags uchg), is "
     "launched",
     ""},
    // Names limits::kProgramBytes (file_trust.cpp checks that they agree).
    {FileVerdict::too_large,
     "the file is larger than 1 GiB, the most a program launched here may be", ""},
}};

constexpr bool texts_follow_verdicts() {
    for (std::size_t i = 0; i < kVerdicts; ++i) {
        if (static_cast<std::size_t>(kVerdictTexts[i].verdict) != i) return false;
    }
    return true;
}
static_assert(texts_follow_verdicts(), "kVerdictTexts[i] is the texts of verdict i");

// The refusal text of a verdict other than `trusted`, reached where `judged` says.
constexpr std::string_view verdict_message(FileVerdict verdict, Judged judged = Judged::file) {
    const VerdictTexts& texts = kVerdictTexts[static_cast<std::size_t>(verdict)];
    return judged == Judged::file ? texts.file : texts.directory;
}

}  // namespace service::hub
