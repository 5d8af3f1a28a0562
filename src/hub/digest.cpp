// The SHA-256 of an executable, read in fixed steps through one buffer mapped for the digest.
#include "hub/digest.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hub/sha256.hpp"

namespace service::hub {

namespace {

// Mapped for one digest and unmapped after it, so its pages go back to the system at once: from
// the allocator, a block this size would stay resident in the worker's arena after the first start.
// Without memory for it the digest fails like a failed read, rather than throwing out of a start.
class ReadBuffer {
  public:
    ReadBuffer() {
        void* pages =
            ::mmap(nullptr, kDigestReadSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANON, -1, 0);
        if (pages != MAP_FAILED) data_ = static_cast<unsigned char*>(pages);
    }
    ~ReadBuffer() {
        if (data_ != nullptr) ::munmap(data_, kDigestReadSize);
    }
    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;

    unsigned char* data() const { return data_; }  // null when it could not be mapped

  private:
    unsigned char* data_ = nullptr;
};

}  // namespace

std::string fd_digest(int fd) {
    // Only a regular file can be executed; a FIFO or a device could keep the reads, and the start
    // holding OP_LOCK, going forever.
    struct stat file;
    if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) return {};
    Sha256 sha;
    if (!sha.begin()) return {};
    const ReadBuffer buffer;
    if (buffer.data() == nullptr) return {};
    for (;;) {
        // One read request per step; an interrupted read counts as a failed one.
        const ssize_t n = ::read(fd, buffer.data(), kDigestReadSize);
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
