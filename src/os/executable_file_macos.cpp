// macOS: no O_PATH. The path is looked at first (stat) and opened only when it names a regular
// file, never to become a controlling terminal and never blocking; the opened descriptor must
// then be the very file looked at. What remains: a device renamed over the path between the two
// is opened, harmlessly for a terminal (O_NOCTTY), before it is closed unread.
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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
    if ((fs.f_flags & MNT_IGNORE_OWNERSHIP) != 0) return FileSystemKind::ownership_ignored;
    return FileSystemKind::ordinary;
}

// Whether an allowing entry of the file's extended ACL lets someone change its contents, or its
// owner or permissions (and so its contents next). No ACL grants nothing beyond the mode.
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
        for (const acl_perm_t write : {ACL_WRITE_DATA, ACL_APPEND_DATA, ACL_WRITE_SECURITY,
                                       ACL_CHANGE_OWNER, ACL_WRITE_EXTATTRIBUTES}) {
            if (::acl_get_perm_np(permissions, write) == 1) grants = true;
        }
    }
    ::acl_free(acl);
    return grants;
}

}  // namespace

OpenedFile open_for_digest(const char* path) {
    OpenedFile opened;
    struct stat named;
    if (::stat(path, &named) != 0) {
        opened.error = errno;
        return opened;
    }
    FileFacts& facts = opened.facts;
    facts.regular = S_ISREG(named.st_mode);
    if (!facts.regular) return opened;
    // A file a user's process serves is not even opened: its open would reach that process.
    struct statfs fs;
    if (::statfs(path, &fs) == 0) {
        facts.file_system = kind_of(fs);
        if (facts.file_system == FileSystemKind::user_served ||
            facts.file_system == FileSystemKind::pseudo)
            return opened;
    }
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        opened.error = errno;
        return opened;
    }
    struct stat file;
    if (::fstat(fd, &file) != 0 || ::fstatfs(fd, &fs) != 0) {
        opened.error = errno;
        ::close(fd);
        return opened;
    }
    // Another file renamed over the path since it was looked at is judged as what it is: not the
    // regular file the path named.
    if (file.st_dev != named.st_dev || file.st_ino != named.st_ino || !S_ISREG(file.st_mode)) {
        facts.regular = false;
        ::close(fd);
        return opened;
    }
    facts.owner = file.st_uid;
    facts.mode = file.st_mode;
    facts.size = static_cast<std::uint64_t>(file.st_size);
    facts.file_system = kind_of(fs);
    facts.acl_grants_write = acl_grants_write(fd);
    opened.fd = fd;
    return opened;
}

int hold_against_writers(int) {
    return 0;
}

bool still_held_against_writers(int) {
    return true;
}

}  // namespace service::os
