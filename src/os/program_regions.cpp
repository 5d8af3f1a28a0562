// The verdict over a suspended process's regions (spawn_macos.cpp walks them).
#include "os/program_regions.hpp"

namespace service::os {

bool is_file_backed(const MappedRegion& region) {
    // Either sign is enough: a region with an empty path but vnode type 1 still counts.
    return !region.submap && (!region.path.empty() || region.vnode_type == kVnodeRegular);
}

ProgramVerdict judge_program(std::span<const MappedRegion> regions, FileIdentity digested) {
    for (const MappedRegion& region : regions) {
        if (!is_file_backed(region)) continue;
        // Returns at the first file-backed region, so a later match cannot rescue an earlier
        // mismatch; inode numbers repeat across devices, hence both are compared.
        return region.device == digested.device && region.inode == digested.inode
                   ? ProgramVerdict::digested
                   : ProgramVerdict::other_file;
    }
    // Also reached for an empty span, as when walk_regions could read nothing.
    return ProgramVerdict::no_file_backed;
}

}  // namespace service::os
