// The SHA-256 of an executable, read in fixed 4096-byte steps.
#include "hub/digest.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "hub/sha256.hpp"

namespace service::hub {

std::string fd_digest(int fd) {
    // Only a regular file can be executed; a FIFO or a device could keep the reads, and the start
    // holding OP_LOCK, going forever.
    struct stat file;
    if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) return {};
    Sha256 sha;
    if (!sha.begin()) return {};
    std::array<unsigned char, 4096> buffer;
    for (;;) {
        // One read request per step; an interrupted read counts as a failed one.
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) return {};
        if (!sha.update(buffer.data(), static_cast<std::size_t>(n))) return {};
    }
    Sha256::Digest digest;
    if (!sha.finish(digest)) return {};

    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * digest.size());
    for (const unsigned char byte : digest) {
        hex.push_back(kHex[byte >> 4]);
        hex.push_back(kHex[byte & 0x0f]);
    }
    return hex;
}

}  // namespace service::hub
