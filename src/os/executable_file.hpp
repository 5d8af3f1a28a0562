// Looking up the way to a file a caller names as the core, as root, one name at a time: each
// entry is looked at without following it, only a directory or a regular file is opened, and each
// comes with the facts that tell who may change it. Holding the file against writers while it is
// digested and launched. One file per platform (executable_file_{linux,macos}.cpp), and what both
// read alike (executable_file.cpp).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>

#include "base/unique_fd.hpp"

namespace service::os {

// What the file system of an entry means for trusting what lies there.
enum class FileSystemKind {
    ordinary,
    pseudo,             // the kernel makes up the contents (procfs, sysfs): no program lies there
    user_served,        // a user's process answers for the contents (FUSE)
    network,            // a server's word stands for owners and contents (NFS, SMB, 9p)
    ownership_ignored,  // owners and modes are not enforced (macOS MNT_IGNORE_OWNERSHIP)
};

// What the trust checks judge, all read from the entry itself (its descriptor where it has one),
// never from a path looked up again.
struct FileFacts {
    uid_t owner = 0;
    mode_t mode = 0;  // type, permissions, sticky bit
    std::uint64_t size = 0;
    bool acl_grants_write = false;  // an access control entry lets someone else write it
    FileSystemKind file_system = FileSystemKind::ordinary;
    bool nosuid = false;  // mounted nosuid: the kernel's own sign that owners grant nothing there
    nlink_t links = 1;    // names the file has
    bool immutable = false;  // no new name, no write, no rename while set (macOS uchg, schg)
};

// What a name in a directory turned out to be.
enum class EntryKind { directory, symbolic_link, regular, other };

// One entry looked up in a directory. When `error` is 0: a directory is open on `fd` for lookups
// in it; a regular file is open on `fd` for reading (close-on-exec, without becoming a controlling
// terminal, without blocking), unless its file system is one whose files are refused unopened
// (pseudo, user-served, network), then `fd` holds none; a symbolic link's contents are in
// `target`.
struct Entry {
    int error = 0;
    EntryKind kind = EntryKind::other;
    base::UniqueFd fd;
    FileFacts facts;     // a directory's or a regular file's
    std::string target;  // a symbolic link's

    static Entry failed(int error) {
        Entry entry;
        entry.error = error;
        return entry;
    }
};

// What the stat of a directory or a regular file tells alike on every platform: the owner, mode,
// size and links. Each platform adds the rest, read its own way.
FileFacts stat_facts(const struct stat& file);

// The process's root directory, as a directory entry.
Entry look_up_root();

// `name` (one component, ".." included) in the directory open on `directory_fd`, not followed.
Entry look_up(int directory_fd, const std::string& name);

// Whether the system itself records the name the core was opened by, so that a second name of the
// file elsewhere can never stand for it: Linux executes the opened file, and the loader finds what
// lies beside it through that file's own name. Where not (macOS: dyld takes @executable_path from
// whatever name the process was started by), only a file with one name that cannot be given
// another (immutable) is launched.
bool opened_name_is_recorded();

// Keeps every other open for writing out of the file open on `fd` until it is closed: 0, EAGAIN
// when someone holds it open for writing already, or another error number when the system
// cannot. Linux takes a read lease; macOS does nothing (docs/security.md says what remains).
int hold_against_writers(int fd);

// Whether the hold taken on `fd` still stands: false once someone has asked to write the file
// (a lease break), who may then have written it once the break time ran out.
bool still_held_against_writers(int fd);

// Whether the POSIX access ACL in its extended attribute form (Linux "system.posix_acl_access")
// grants write to anyone but the owner: a named user other than root, the owning group or a named
// group, each as the mask lets it, or others. A value that cannot be parsed counts as granting.
// On a directory, write is adding and removing names.
bool posix_acl_grants_write(std::span<const unsigned char> xattr);

}  // namespace service::os
