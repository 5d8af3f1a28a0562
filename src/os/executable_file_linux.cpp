// Linux: each name is opened with O_PATH and O_NOFOLLOW, which opens nothing for reading and
// follows no link, magic or not; only a regular file on a file system whose files open without
// side effects is reopened for reading, through its /proc/self/fd name. The hold against writers
// is a read lease.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "os/executable_file.hpp"

namespace service::os {

namespace {

// What the kind of file system says about the owners it reports.
FileSystemKind kind_of(const struct statfs& fs) {
    switch (static_cast<unsigned long>(fs.f_type)) {
        // The kernel makes their "files" up as they are read: nothing a program is installed on,
        // some of them endless (/proc/kcore is a regular file of 128 TiB), and procfs holds the
        // links into other processes' views (/proc/PID/root, cwd, fd/N).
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
        case NFS_SUPER_MAGIC:
        case SMB_SUPER_MAGIC:
        case CIFS_SUPER_MAGIC:
        case SMB2_SUPER_MAGIC:
        case V9FS_MAGIC:
        case CODA_SUPER_MAGIC:
        case AFS_SUPER_MAGIC:
        case AFS_FS_MAGIC:
        case CEPH_SUPER_MAGIC:
        case NCP_SUPER_MAGIC:
            return FileSystemKind::network;
        default:
            return FileSystemKind::ordinary;
    }
}

std::string proc_name(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

// The access ACL's verdict, read through the descriptor's /proc name (an O_PATH descriptor
// reads no attribute itself); a file system without ACLs, or an entry without one, grants
// nothing beyond its mode. An attribute too large to read counts as granting.
bool acl_grants_write(int fd) {
    unsigned char value[1024];
    const ssize_t n =
        ::getxattr(proc_name(fd).c_str(), "system.posix_acl_access", value, sizeof value);
    if (n < 0) return errno != ENODATA && errno != ENOTSUP;
    return posix_acl_grants_write(
        std::span<const unsigned char>(value, static_cast<std::size_t>(n)));
}

// The entry open on `located` (O_PATH), which the result keeps where it is a directory.
Entry describe(base::UniqueFd located) {
    Entry entry;
    struct stat file;
    if (::fstat(located.get(), &file) != 0) {
        entry.error = errno;
        return entry;
    }
    if (S_ISLNK(file.st_mode)) {
        entry.kind = EntryKind::symbolic_link;
        char target[PATH_MAX];
        const ssize_t n = ::readlinkat(located.get(), "", target, sizeof target);
        if (n < 0) {
            entry.error = errno;
            return entry;
        }
        if (n == static_cast<ssize_t>(sizeof target)) {
            entry.error = ENAMETOOLONG;
            return entry;
        }
        entry.target.assign(target, static_cast<std::size_t>(n));
        return entry;
    }
    const bool directory = S_ISDIR(file.st_mode);
    if (!directory && !S_ISREG(file.st_mode)) {
        return entry;  // other: nothing a program or a way to one lies in
    }
    struct statfs fs;
    if (::fstatfs(located.get(), &fs) != 0) {
        entry.error = errno;
        return entry;
    }
    entry.kind = directory ? EntryKind::directory : EntryKind::regular;
    entry.facts = stat_facts(file);
    FileFacts& facts = entry.facts;
    facts.file_system = kind_of(fs);
    facts.nosuid = (fs.f_flags & ST_NOSUID) != 0;
    if (facts.file_system != FileSystemKind::ordinary) {
        // Looked at, never read: the judge refuses it before anything inside is asked for.
        return entry;
    }
    facts.acl_grants_write = acl_grants_write(located.get());
    if (directory) {
        entry.fd = std::move(located);
        return entry;
    }
    // The /proc name reopens the very inode O_PATH found, whatever the name means by now.
    base::UniqueFd fd(
        ::open(proc_name(located.get()).c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        entry.error = errno;
        return entry;
    }
    entry.fd = std::move(fd);
    return entry;
}

}  // namespace

Entry look_up_root() {
    base::UniqueFd located(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (located.get() < 0) return Entry::failed(errno);
    return describe(std::move(located));
}

Entry look_up(int directory_fd, const std::string& name) {
    base::UniqueFd located(::openat(directory_fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (located.get() < 0) return Entry::failed(errno);
    return describe(std::move(located));
}

bool opened_name_is_recorded() {
    return true;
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
