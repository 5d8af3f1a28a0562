// The POSIX access ACL as Linux stores it in an extended attribute: whether it lets anyone but the
// owner write the file. A pure reading of bytes, built on every platform and tested on Linux.
#include <cstddef>
#include <cstdint>

#include "os/executable_file.hpp"

namespace service::os {

namespace {

// The layout of "system.posix_acl_access": a little-endian 32-bit version, then entries of a
// 16-bit tag, 16-bit permissions and a 32-bit user or group id (linux/posix_acl_xattr.h).
constexpr std::uint32_t kVersion = 2;
constexpr std::size_t kHeaderBytes = 4;
constexpr std::size_t kEntryBytes = 8;
constexpr std::uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08,
                        kMask = 0x10, kOther = 0x20;
constexpr std::uint16_t kWrite = 0x02;

std::uint32_t little_endian(std::span<const unsigned char> bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) value = (value << 8) | bytes[i];
    return value;
}

}  // namespace

bool posix_acl_grants_write(std::span<const unsigned char> xattr) {
    if (xattr.size() < kHeaderBytes || (xattr.size() - kHeaderBytes) % kEntryBytes != 0)
        return true;
    if (little_endian(xattr.first(kHeaderBytes)) != kVersion) return true;
    // The mask bounds what named users and every group may do; others are not masked.
    bool masked_write = true;
    bool group_class_write = false;
    bool other_write = false;
    for (std::size_t at = kHeaderBytes; at < xattr.size(); at += kEntryBytes) {
        const auto entry = xattr.subspan(at, kEntryBytes);
        const auto tag = static_cast<std::uint16_t>(little_endian(entry.first(2)));
        const bool write = (little_endian(entry.subspan(2, 2)) & kWrite) != 0;
        const std::uint32_t id = little_endian(entry.subspan(4, 4));
        switch (tag) {
            case kUser:
                if (write && id != 0) group_class_write = true;  // root may write anyway
                break;
            case kGroupObj:
            case kGroup:
                if (write) group_class_write = true;
                break;
            case kMask:
                masked_write = write;
                break;
            case kOther:
                if (write) other_write = true;
                break;
            case kUserObj:
                break;  // the owner, root or the service, whom the trust check asks for
            default:
                return true;  // a tag no kernel writes: not understood, not trusted
        }
    }
    return other_write || (group_class_write && masked_write);
}

}  // namespace service::os
