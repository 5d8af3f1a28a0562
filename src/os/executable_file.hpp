// Opening a file a caller names as the core, as root, so that nothing but a regular file is ever
// opened for reading; the facts that tell who may change it; and holding it against writers
// while it is digested and launched. One file per platform (executable_file_{linux,macos}.cpp).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>

namespace service::os {

// What the file system of an opened file means for trusting its contents.
enum class FileSystemKind {
    ordinary,
    pseudo,             // the kernel makes up the contents (procfs, sysfs): no program lies there
    user_served,        // a user's process answers for the contents (FUSE)
    ownership_ignored,  // owners and modes are not enforced (macOS MNT_IGNORE_OWNERSHIP)
};

// What the trust check judges, all read from the opened descriptor, never from the path.
struct FileFacts {
    bool regular = false;
    uid_t owner = 0;
    mode_t mode = 0;
    std::uint64_t size = 0;
    bool acl_grants_write = false;  // an access control entry lets someone else write it
    FileSystemKind file_system = FileSystemKind::ordinary;
};

// An opened file: `fd` is open for reading, close-on-exec, without becoming a controlling
// terminal and without blocking, or -1. `error` is set when the path could not be opened at all;
// otherwise `facts` hold, and `fd` is -1 exactly when the file was not opened for reading: no
// regular file, or a file system whose files are refused before any open (pseudo, user-served).
struct OpenedFile {
    int fd = -1;
    int error = 0;
    FileFacts facts;
};

OpenedFile open_for_digest(const char* path);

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
bool posix_acl_grants_write(std::span<const unsigned char> xattr);

}  // namespace service::os
