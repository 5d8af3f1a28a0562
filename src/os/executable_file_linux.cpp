// Linux: the path is opened with O_PATH, which opens nothing for reading, and only a regular file
// on a file system whose files open without side effects is reopened for reading, through its
// /proc/self/fd name. The hold against writers is a read lease.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "os/executable_file.hpp"

namespace service::os {

namespace {

// File systems whose "files" the kernel makes up as they are read: nothing a program is
// installed on, and some of them are endless (/proc/kcore is a regular file of 128 TiB).
FileSystemKind kind_of(const struct statfs& fs) {
    switch (static_cast<unsigned long>(fs.f_type)) {
        case PROC_SUPER_MAGIC:
        case SYSFS_MAGIC:
        case DEBUGFS_MAGIC:
        case TRACEFS_MAGIC:
        case SECURITYFS_MAGIC:
        case CGROUP_SUPER_MAGIC:
        case CGROUP2_SUPER_MAGIC:
        case BPF_FS_MAGIC:
        case EFIVARFS_MAGIC:
        case PSTOREFS_MAGIC:
            return FileSystemKind::pseudo;
        case FUSE_SUPER_MAGIC:
            return FileSystemKind::user_served;
        default:
            return FileSystemKind::ordinary;
    }
}

// The access ACL's verdict; a file system without ACLs, or a file without one, grants nothing
// beyond its mode. An attribute too large to read counts as granting.
bool acl_grants_write(int fd) {
    unsigned char value[1024];
    const ssize_t n = ::fgetxattr(fd, "system.posix_acl_access", value, sizeof value);
    if (n < 0) return errno != ENODATA && errno != ENOTSUP;
    return posix_acl_grants_write(
        std::span<const unsigned char>(value, static_cast<std::size_t>(n)));
}

int close_keeping_errno(int fd) {
    const int error = errno;
    ::close(fd);
    return error;
}

}  // namespace

OpenedFile open_for_digest(const char* path) {
    OpenedFile opened;
    const int located = ::open(path, O_PATH | O_CLOEXEC);
    if (located < 0) {
        opened.error = errno;
        return opened;
    }
    struct stat file;
    struct statfs fs;
    if (::fstat(located, &file) != 0 || ::fstatfs(located, &fs) != 0) {
        opened.error = close_keeping_errno(located);
        return opened;
    }
    FileFacts& facts = opened.facts;
    facts.regular = S_ISREG(file.st_mode);
    facts.owner = file.st_uid;
    facts.mode = file.st_mode;
    facts.size = static_cast<std::uint64_t>(file.st_size);
    facts.file_system = kind_of(fs);
    if (!facts.regular || facts.file_system == FileSystemKind::pseudo ||
        facts.file_system == FileSystemKind::user_served) {
        ::close(located);
        return opened;
    }
    // The /proc name reopens the very inode O_PATH found, whatever the path names by now.
    const std::string name = "/proc/self/fd/" + std::to_string(located);
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        opened.error = close_keeping_errno(located);
        return opened;
    }
    ::close(located);
    facts.acl_grants_write = acl_grants_write(fd);
    opened.fd = fd;
    return opened;
}

int hold_against_writers(int fd) {
    if (::fcntl(fd, F_SETLEASE, F_RDLCK) != 0) return errno;
    // A lease break signals the lease's owner, SIGIO by default, whose default action ends the
    // process: with no owner, nobody is signalled (the break is seen by still_held instead).
    if (::fcntl(fd, F_SETOWN, 0) != 0) {
        const int error = errno;
        ::fcntl(fd, F_SETLEASE, F_UNLCK);
        return error;
    }
    return 0;
}

bool still_held_against_writers(int fd) {
    // During a break the lease reads as what it is being broken to.
    return ::fcntl(fd, F_GETLEASE) == F_RDLCK;
}

}  // namespace service::os
