// macOS: no O_PATH. Each name is looked at first (fstatat, not followed) in a directory already
// judged, which no one but root can change; only a directory or a regular file is then opened,
// never following a link, never to become a controlling terminal and never blocking, and must be
// the very entry looked at.
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "os/executable_file.hpp"

namespace service::os {

namespace {

FileSystemKind kind_of(const struct statfs& fs) {
    const char* type = fs.f_fstypename;
    // FUSE for macOS mounts under these names: a user's process serves the contents.
    if (std::strcmp(type, "macfuse") == 0 || std::strcmp(type, "osxfuse") == 0 ||
        std::strncmp(type, "fuse", 4) == 0)
        return FileSystemKind::user_served;
    if (std::strcmp(type, "devfs") == 0 || std::strcmp(type, "fdesc") == 0)
        return FileSystemKind::pseudo;
    // Not local: NFS, SMB, AFP, WebDAV (vfs_mount.c sets MNT_LOCAL only for local devices).
    if ((fs.f_flags & MNT_LOCAL) == 0) return FileSystemKind::network;
    if ((fs.f_flags & MNT_IGNORE_OWNERSHIP) != 0) return FileSystemKind::ownership_ignored;
    return FileSystemKind::ordinary;
}

// Whether an allowing entry of the extended ACL lets someone change the contents, or the owner or
// permissions (and so the contents next); on a directory, add or remove names. No ACL grants
// nothing beyond the mode.
bool acl_grants_write(int fd) {
    acl_t acl = ::acl_get_fd_np(fd, ACL_TYPE_EXTENDED);
    if (acl == nullptr) return errno != ENOENT;
    bool grants = false;
    acl_entry_t entry;
    for (int which = ACL_FIRST_ENTRY; !grants && ::acl_get_entry(acl, which, &entry) == 0;
         which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        acl_permset_t permissions;
        if (::acl_get_tag_type(entry, &tag) != 0 || ::acl_get_permset(entry, &permissions) != 0) {
            grants = true;
            break;
        }
        if (tag != ACL_EXTENDED_ALLOW) continue;
        // ACL_WRITE_DATA is ACL_ADD_FILE and ACL_APPEND_DATA ACL_ADD_SUBDIRECTORY on a directory.
        for (const acl_perm_t write :
             {ACL_WRITE_DATA, ACL_APPEND_DATA, ACL_DELETE_CHILD, ACL_WRITE_SECURITY,
              ACL_CHANGE_OWNER, ACL_WRITE_EXTATTRIBUTES}) {
            if (::acl_get_perm_np(permissions, write) == 1) grants = true;
        }
    }
    ::acl_free(acl);
    return grants;
}

// Opens what `named` describes and fills the entry's facts from the descriptor.
Entry open_described(int directory_fd, const std::string& name, const struct stat& named,
                     bool directory) {
    Entry entry;
    const int flags = directory ? O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC
                                : O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    base::UniqueFd fd(::openat(directory_fd, name.c_str(), flags));
    if (fd.get() < 0) return Entry::failed(errno);
    struct stat file;
    struct statfs fs;
    if (::fstat(fd.get(), &file) != 0 || ::fstatfs(fd.get(), &fs) != 0) return Entry::failed(errno);
    // Only root may rename in a directory already judged; anything else found here is what it is,
    // not the entry looked at.
    if (file.st_dev != named.st_dev || file.st_ino != named.st_ino ||
        (file.st_mode & S_IFMT) != (named.st_mode & S_IFMT)) {
        return entry;
    }
    entry.kind = directory ? EntryKind::directory : EntryKind::regular;
    entry.facts = stat_facts(file);
    FileFacts& facts = entry.facts;
    facts.immutable = (file.st_flags & (UF_IMMUTABLE | SF_IMMUTABLE)) != 0;
    facts.file_system = kind_of(fs);
    facts.nosuid = (fs.f_flags & MNT_NOSUID) != 0;
    facts.acl_grants_write = acl_grants_write(fd.get());
    entry.fd = std::move(fd);
    return entry;
}

}  // namespace

Entry look_up_root() {
    struct stat named;
    if (::stat("/", &named) != 0) return Entry::failed(errno);
    return open_described(AT_FDCWD, "/", named, true);
}

Entry look_up(int directory_fd, const std::string& name) {
    struct stat named;
    if (::fstatat(directory_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
        return Entry::failed(errno);
    if (S_ISLNK(named.st_mode)) {
        Entry entry;
        entry.kind = EntryKind::symbolic_link;
        char target[PATH_MAX];
        const ssize_t n = ::readlinkat(directory_fd, name.c_str(), target, sizeof target);
        if (n < 0) return Entry::failed(errno);
        if (n == static_cast<ssize_t>(sizeof target)) return Entry::failed(ENAMETOOLONG);
        entry.target.assign(target, static_cast<std::size_t>(n));
        return entry;
    }
    if (!S_ISDIR(named.st_mode) && !S_ISREG(named.st_mode)) return Entry{};  // other: never opened
    // A file system is judged at its directory before any name in it is looked up, so a file a
    // user's process serves is never reached here: macOS mounts nothing over a file.
    return open_described(directory_fd, name, named, S_ISDIR(named.st_mode));
}

bool opened_name_is_recorded() {
    return false;
}

int hold_against_writers(int) {
    return 0;
}

bool still_held_against_writers(int) {
    return true;
}

}  // namespace service::os
