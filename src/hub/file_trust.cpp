// The trust check's decision over a file's facts.
#include "hub/file_trust.hpp"

#include <sys/stat.h>

#include "limits/limits.hpp"

namespace service::hub {

static_assert(limits::kProgramBytes == std::uint64_t{1} << 30,
              "the too_large message names the bound");

FileVerdict judge_file(const os::FileFacts& facts, uid_t service_uid) {
    using os::FileSystemKind;
    switch (facts.file_system) {
        case FileSystemKind::pseudo:
            return FileVerdict::pseudo_file_system;
        case FileSystemKind::user_served:
            return FileVerdict::user_served;
        case FileSystemKind::ownership_ignored:
            return FileVerdict::ownership_ignored;
        case FileSystemKind::ordinary:
            break;
    }
    if (facts.owner != 0 && facts.owner != service_uid) return FileVerdict::not_root_owned;
    if ((facts.mode & (S_IWGRP | S_IWOTH)) != 0) return FileVerdict::writable_by_others;
    if (facts.acl_grants_write) return FileVerdict::acl_grants_write;
    if (facts.size > limits::kProgramBytes) return FileVerdict::too_large;
    return FileVerdict::trusted;
}

}  // namespace service::hub
