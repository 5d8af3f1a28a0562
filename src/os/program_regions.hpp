// Which file a suspended process on macOS was started from, judged from its memory regions in
// address order: a pure function, so that the judgement is tested on any system.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace service::os {

// One region as proc_pidinfo(PROC_PIDREGIONPATHINFO) reports it.
struct MappedRegion {
    bool submap = false;       // a nested map (the shared cache): no file of its own
    std::string path;          // vip_path: the backing file's path, empty when there is none
    int vnode_type = 0;        // vi_type: 1 (VREG) for a regular file, 0 when no vnode
    std::uint32_t device = 0;  // vst_dev
    std::uint64_t inode = 0;   // vst_ino
};

// The regular file's type in vi_type (the kernel's enum vtype).
inline constexpr int kVnodeRegular = 1;

// The file that was digested, as fstat names it.
struct FileIdentity {
    std::uint32_t device;
    std::uint64_t inode;
};

// Backed by a file: the kernel filled in a vnode for it. An anonymous region, or a submap, has
// none; a region's device and inode alone do not tell, since a file may have either as 0.
bool is_file_backed(const MappedRegion& region);

enum class ProgramVerdict {
    digested,        // the program is the digested file: let it run
    other_file,      // the program is another file: the path was replaced after the digest
    no_file_backed,  // no region is backed by a file: nothing to judge by
};

// Nothing has run in the process yet, so only the kernel has mapped anything: the program's
// segments lowest (after __PAGEZERO, which no file backs), the dynamic linker above them. Its
// lowest file-backed region is therefore the program.
ProgramVerdict judge_program(std::span<const MappedRegion> regions, FileIdentity digested);

}  // namespace service::os
