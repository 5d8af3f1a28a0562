// The SHA-256 of an executable, read in fixed steps through one buffer mapped for the digest.
#include "hub/digest.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/sha256.hpp"

namespace service::hub {

namespace {

// Mapped for one digest and unmapped after it, so its pages go back to the system at once: from
// the allocator, a block this size would stay resident in the worker's arena after the first start.
// Without memory for it the digest fails like a failed read, rather than throwing out of a start.
class ReadBuffer {
  public:
    explicit ReadBuffer(std::size_t size) : size_(size) {
        void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANON, -1, 0);
        if (pages != MAP_FAILED) data_ = static_cast<unsigned char*>(pages);
    }
    ~ReadBuffer() {
        if (data_ != nullptr) ::munmap(data_, size_);
    }
    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;

    unsigned char* data() const { return data_; }  // null when it could not be mapped

  private:
    const std::size_t size_;
    unsigned char* data_ = nullptr;
};

}  // namespace

std::string fd_digest(int fd, std::size_t read_size) {
    // Only a regular file can be executed; a FIFO or a device could keep the reads going forever.
    struct stat file;
    if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) return {};
    os::Sha256 sha;
    if (read_size == 0 || !sha.begin()) return {};
    const ReadBuffer buffer(read_size);
    if (buffer.data() == nullptr) return {};
    for (;;) {
        // One read request per step; an interrupted read counts as a failed one.
        const ssize_t n = ::read(fd, buffer.data(), read_size);
        if (n == 0) break;
        if (n < 0) return {};
        if (!sha.update(buffer.data(), static_cast<std::size_t>(n))) return {};
    }
    os::Sha256::Digest digest;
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
