// The trust checks' decisions over the facts of a file and of the directories on its way.
#include "hub/file_trust.hpp"

#include <sys/stat.h>

#include "limits/limits.hpp"

namespace service::hub {

static_assert(limits::kProgramBytes == std::uint64_t{1} << 30,
              "the too_large message names the bound");

namespace {

// What the file and every directory on its way must show alike: a file system whose owners mean
// something, and nobody but root (or the service's own user) able to change the entry.
FileVerdict judge_owner(const os::FileFacts& facts, uid_t service_uid) {
    using os::FileSystemKind;
    switch (facts.file_system) {
        case FileSystemKind::pseudo:
            return FileVerdict::pseudo_file_system;
        case FileSystemKind::user_served:
            return FileVerdict::user_served;
        case FileSystemKind::network:
            return FileVerdict::network_file_system;
        case FileSystemKind::ownership_ignored:
            return FileVerdict::ownership_ignored;
        case FileSystemKind::ordinary:
            break;
    }
    if (facts.nosuid) return FileVerdict::nosuid_file_system;
    if (facts.owner != 0 && facts.owner != service_uid) return FileVerdict::not_root_owned;
    // The sticky bit keeps others from removing names, not from adding them beside the core.
    if ((facts.mode & (S_IWGRP | S_IWOTH)) != 0) return FileVerdict::writable_by_others;
    if (facts.acl_grants_write) return FileVerdict::acl_grants_write;
    return FileVerdict::trusted;
}

}  // namespace

FileVerdict judge_file(const os::FileFacts& facts, uid_t service_uid, bool one_name_required) {
    if (const FileVerdict verdict = judge_owner(facts, service_uid);
        verdict != FileVerdict::trusted)
        return verdict;
    if (one_name_required) {
        if (facts.links != 1) return FileVerdict::several_names;
        if (!facts.immutable) return FileVerdict::not_immutable;
    }
    if (facts.size > limits::kProgramBytes) return FileVerdict::too_large;
    return FileVerdict::trusted;
}

FileVerdict judge_directory(const os::FileFacts& facts, uid_t service_uid) {
    return judge_owner(facts, service_uid);
}

}  // namespace service::hub
