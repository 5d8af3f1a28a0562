// The SHA-256 of an executable, read in fixed 4096-byte steps, and the refusal message.
#include "service/hub/digest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "service/hub/sha256.hpp"
#include "service/hub/unique_fd.hpp"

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

std::string file_digest(const std::string& path) {
    // A NUL byte would silently cut the path short; such a path names no file.
    if (path.find('\0') != std::string::npos) return {};
    UniqueFd fd(::open(path.c_str(), kDigestOpenFlags));
    if (!fd) return {};
    return fd_digest(fd.get());
}

std::string refusal_message(std::string_view computed, std::string_view approved) {
    std::string message = "The SHA256 hash of the program requesting execution is: ";
    message += computed;
    message += ". The helper program only allows execution of applications with the SHA256 hash: ";
    message += approved;
    message += ".";
    return message;
}

}  // namespace service::hub
