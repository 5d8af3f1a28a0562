// SHA-256 through OpenSSL's EVP interface, read in fixed 4096-byte steps.
#include "service/hub/digest.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <memory>

#include "service/hub/unique_fd.hpp"

namespace service::hub {

namespace {
struct DigestContextFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
}  // namespace

std::string fd_digest(int fd) {
    // Only a regular file can be executed; a FIFO or a device could keep the reads, and the start
    // holding OP_LOCK, going forever.
    struct stat file;
    if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) return {};
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return {};
    std::array<unsigned char, 4096> buffer;
    for (;;) {
        // One read request per step; an interrupted read counts as a failed one.
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n == 0) break;
        if (n < 0) return {};
        if (EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(n)) != 1) return {};
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) != 1) return {};

    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * size);
    for (unsigned int i = 0; i < size; ++i) {
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 0x0f]);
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
