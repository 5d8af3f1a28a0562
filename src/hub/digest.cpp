// The SHA-256 of an executable, read in fixed blocks through a few buffers mapped for the digest:
// a helper thread reads the next blocks while the calling thread hashes the last.
#include "hub/digest.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <span>
#include <thread>

#include "base/mutex.hpp"
#include "base/thread.hpp"
#include "base/thread_annotations.hpp"
#include "os/sha256.hpp"

namespace service::hub {

namespace {

// The smallest file read overlapped. Measured on the development machine (2 vCPUs, blocks of
// 64 KiB, medians of 31): creating and joining the helper and touching the ring's pages cost
// 0.5 ms more than the plain loop for 2 MiB, as much as they hide for 4 MiB, and from 8 MiB on
// the overlap took a fifth off (7.3 ms against 9.1 ms; 12.9 ms against 16.4 ms for 16 MiB).
constexpr std::uint64_t kOverlapFromBytes = 4 * 1024 * 1024;

// Mapped for one digest and unmapped after it, so its pages go back to the system at once: from
// the allocator, blocks this size would stay resident in the worker's arena after the first start.
// Without memory for it the digest fails like a failed read, rather than throwing out of a start.
class Pages {
  public:
    explicit Pages(std::size_t size) : size_(size) {
        void* pages = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANON, -1, 0);
        if (pages != MAP_FAILED) data_ = static_cast<unsigned char*>(pages);
    }
    ~Pages() {
        if (data_ != nullptr) ::munmap(data_, size_);
    }
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;

    unsigned char* data() const { return data_; }  // null when it could not be mapped

  private:
    const std::size_t size_;
    unsigned char* data_ = nullptr;
};

// One read request per step; an interrupted read counts as a failed one.
bool read_then_hash(int fd, unsigned char* buffer, std::size_t read_size, os::Sha256& sha) {
    for (;;) {
        const ssize_t n = ::read(fd, buffer, read_size);
        if (n == 0) return true;
        if (n < 0) return false;
        if (!sha.update(buffer, static_cast<std::size_t>(n))) return false;
    }
}

// The blocks between the reading thread and the hashing one. The reader fills them in turn; the
// hasher takes them in the same order, so the bytes reach the hash in file order. Either side can
// end the digest: the reader at the end of the file or on a failed read, the hasher when hashing
// fails; the other sees it at its next block.
//
// Until the reader has begun, a hasher with nothing to hash reads the next block itself, one read
// at a time either side, so the file is still read in order: it never waits for a reader that has
// not begun. The reader is a new thread, and a processor that was idle can take milliseconds to
// run it: on these virtual machines, after 50 ms of quiet, 0.5 to 4 ms (0.3 to 0.6 ms when busy).
// A start usually follows quiet, and the hasher waited that long. (The start of a 64 MiB core, in
// three runs each on a shared machine: 1.13 to 1.17 times its in-memory hash with the wait, 1.13
// to 1.15 without it while the machine was busier.) The rest of what quiet costs (a 64 MiB digest
// then took 48 ms against 44 ms right after another) is the processors', and a plain loop fares
// no better. Once the reader has begun, the hasher waits for its blocks as before, so that a
// reader kept off its processor is still given up on (read_while_hashing), not read against.
class BlockRing {
  public:
    static constexpr std::size_t kDepth = limits::kDigestRingDepth;
    static_assert(kDepth >= 2, "one block is read while another is hashed");

    BlockRing(int fd, unsigned char* memory, std::size_t block_size)
        : fd_(fd), memory_(memory), block_size_(block_size) {}

    std::size_t block_size() const { return block_size_; }

    // Reader: the next block to read into, or null once the hasher has stopped, or once a nap
    // showed the machine too busy to read and hash at once, or once the hasher has read the last.
    // The reader then reads into it, and no one else reads before it says what it got (filled).
    unsigned char* block_to_fill() EXCLUDES(mutex_) {
        base::MutexLock lock(mutex_);
        while ((unhashed_ == kDepth || reading_) && !stopped_ && !read_ended_) {
            const auto asked = std::chrono::steady_clock::now();
            space_.wait_for(mutex_, kReaderNap);
            // A nap stretched this far is a processor taken by others: see read_while_hashing.
            if (std::chrono::steady_clock::now() - asked > kBusyNap) {
                stopped_ = true;
                data_.notify_one();
            }
        }
        if (stopped_ || read_ended_) return nullptr;
        reading_ = true;
        return block(filled_);
    }

    // Reader: it runs. From then on the hasher waits for the blocks it reads, as below.
    void reader_began() EXCLUDES(mutex_) {
        const base::MutexLock lock(mutex_);
        reader_began_ = true;
    }

    // Reader: what the read into that block returned; zero or less ends the reading.
    void filled(ssize_t n) EXCLUDES(mutex_) {
        {
            const base::MutexLock lock(mutex_);
            record(n);
        }
        data_.notify_one();
    }

    // Hasher: gives back the block it was given last, if any, and takes the next in file order,
    // reading it first while the reader has not begun; empty once reading has ended and every
    // block read was hashed. Once the ring was first filled, a reader that is still behind after
    // kCatchUp, or one stopped before the end, sets `fell_behind` instead.
    std::span<const unsigned char> next_to_hash(bool give_back, bool& fell_behind)
        EXCLUDES(mutex_) {
        base::MutexLock lock(mutex_);
        if (give_back) --unhashed_;
        if (!ready()) {
            space_.notify_one();  // the reader may be napping: no nap now
            if (!reader_began_ && !reading_) {
                read_here();
            } else if (filled_ <= kDepth) {
                // Still starting: the first blocks take longest.
                while (!ready()) data_.wait(mutex_);
            } else {
                const auto deadline = std::chrono::steady_clock::now() + kCatchUp;
                while (!ready() && data_.wait_until(mutex_, deadline)) {
                }
            }
        }
        if (unhashed_ == 0 && !read_ended_) {
            fell_behind = true;
            return {};
        }
        if (unhashed_ == 0) return {};
        const std::size_t index = filled_ - unhashed_;
        return {block(index), lengths_[index % kDepth]};
    }

    // Hasher: it takes no more blocks; the reader ends at its next one.
    void stop() EXCLUDES(mutex_) {
        {
            const base::MutexLock lock(mutex_);
            stopped_ = true;
        }
        space_.notify_one();
    }

    // Whether the reader has met the end of the file or a failed read, and which.
    bool read_ended() EXCLUDES(mutex_) {
        const base::MutexLock lock(mutex_);
        return read_ended_;
    }
    bool read_failed() EXCLUDES(mutex_) {
        const base::MutexLock lock(mutex_);
        return read_failed_;
    }

  private:
    // A block to hash, or the end of the reading.
    bool ready() const REQUIRES(mutex_) { return unhashed_ > 0 || read_ended_ || stopped_; }

    // The outcome of the read into block(filled_).
    void record(ssize_t n) REQUIRES(mutex_) {
        reading_ = false;
        if (n > 0) {
            lengths_[filled_ % kDepth] = static_cast<std::size_t>(n);
            ++filled_;
            ++unhashed_;
        } else {
            read_ended_ = true;
            read_failed_ = n < 0;
        }
    }

    // Hasher, with nothing to hash and no read under way: reads the next block itself, the lock
    // released meanwhile. Every block is free then, block(filled_) too.
    void read_here() REQUIRES(mutex_) {
        reading_ = true;
        unsigned char* const into = block(filled_);
        mutex_.unlock();
        const ssize_t n = ::read(fd_, into, block_size_);
        mutex_.lock();
        record(n);
    }

    // Hashing a 64 KiB block takes about 40 µs here. Linux may stretch a nap by its timer slack
    // (50 µs): the three blocks ahead still cover it.
    static constexpr std::chrono::microseconds kReaderNap{10};
    // Time to hash a few blocks: a reader later than that was kept off its processor.
    static constexpr std::chrono::microseconds kCatchUp{200};
    // A nap of kReaderNap that lasts longer than this: the processors are taken. Quiet, a nap
    // here lasts up to about 60 µs; with two compilers running, 135 µs on average, 17 of 840
    // naps of one 64 MiB digest above 500 µs and the longest 5.5 ms.
    static constexpr std::chrono::microseconds kBusyNap{500};

    unsigned char* block(std::size_t index) const {
        return memory_ + (index % kDepth) * block_size_;
    }

    const int fd_;
    unsigned char* const memory_;
    const std::size_t block_size_;
    base::Mutex mutex_;
    base::CondVar space_;  // the reader naps here while every block is full
    base::CondVar data_;   // the hasher waits here for a filled one, or the end
    std::array<std::size_t, kDepth> lengths_ GUARDED_BY(mutex_) = {};  // bytes read into each block
    std::size_t filled_ GUARDED_BY(mutex_) = 0;    // blocks filled since the start
    std::size_t unhashed_ GUARDED_BY(mutex_) = 0;  // of those, not yet hashed
    // A read into block(filled_) is under way, on either side.
    bool reading_ GUARDED_BY(mutex_) = false;
    bool reader_began_ GUARDED_BY(mutex_) = false;
    bool read_ended_ GUARDED_BY(mutex_) = false;
    bool read_failed_ GUARDED_BY(mutex_) = false;
    bool stopped_ GUARDED_BY(mutex_) = false;
};

void read_blocks(int fd, BlockRing& ring) noexcept {
    ring.reader_began();
    while (unsigned char* block = ring.block_to_fill()) {
        const ssize_t n = ::read(fd, block, ring.block_size());
        ring.filled(n);
        if (n <= 0) return;
    }
}

// What hashing the ring came to.
enum class Hashed { all, failed, fell_behind };

// Nothing here throws, so nothing can leave while the reader still runs; a failure of the ring's
// own lock would end the process, as any broken invariant does.
Hashed hash_blocks(BlockRing& ring, os::Sha256& sha) noexcept {
    for (bool give_back = false;; give_back = true) {
        bool fell_behind = false;
        const std::span<const unsigned char> block = ring.next_to_hash(give_back, fell_behind);
        if (fell_behind) return Hashed::fell_behind;
        if (block.empty()) return ring.read_failed() ? Hashed::failed : Hashed::all;
        if (!sha.update(block.data(), block.size())) {
            ring.stop();
            return Hashed::failed;
        }
    }
}

// Reads on a helper thread while this one hashes; the helper is joined before it returns, whatever
// either side met. This thread reads the first block itself, so that the helper's start overlaps
// its hashing, and any other the helper has not begun by the time it is wanted (BlockRing).
// Without a thread it goes on reading plainly.
//
// On a busy machine the two threads share what it gives this process, and each wake-up of the
// reader takes the processor from the hasher: with two compilers running, a 64 MiB digest took
// 1.5 times as long as the plain loop. So once the ring has been filled, a reader that falls
// behind, or one whose nap was stretched far past its length, has been kept off its processor:
// the reader stops, the hasher hashes what it had read and reads the rest itself.
bool read_while_hashing(int fd, unsigned char* memory, std::size_t read_size, os::Sha256& sha) {
    BlockRing ring(fd, memory, read_size);
    const ssize_t first = ::read(fd, ring.block_to_fill(), read_size);
    ring.filled(first);
    if (first <= 0) return first == 0;
    base::JoinedThread reader;
    if (reader.start([fd, &ring] { read_blocks(fd, ring); }) != 0) {
        return sha.update(memory, static_cast<std::size_t>(first)) &&
               read_then_hash(fd, memory, read_size, sha);
    }
    const Hashed hashed = hash_blocks(ring, sha);
    if (hashed != Hashed::fell_behind) {
        reader.join();
        return hashed == Hashed::all;
    }
    ring.stop();
    reader.join();
    // Alone now: the blocks the reader filled before it stopped, then the rest of the file.
    switch (hash_blocks(ring, sha)) {
        case Hashed::all:
            return true;
        case Hashed::failed:
            return false;
        case Hashed::fell_behind:
            return read_then_hash(fd, memory, read_size, sha);
    }
    return false;
}

// The overlap needs a second processor to read on, and a file long enough to repay the thread.
bool overlap_pays(const struct stat& file) {
    return std::thread::hardware_concurrency() > 1 &&
           static_cast<std::uint64_t>(file.st_size) >= kOverlapFromBytes;
}

std::string hex_of(os::Sha256& sha) {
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

}  // namespace

std::string fd_digest(int fd, std::size_t read_size, DigestReads reads) {
    // Only a regular file can be executed; a FIFO or a device could keep the reads going forever.
    struct stat file;
    if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode)) return {};
    os::Sha256 sha;
    if (read_size == 0 || !sha.begin()) return {};
    const bool overlapped =
        reads == DigestReads::overlapped || (reads == DigestReads::chosen && overlap_pays(file));
    const Pages buffers(overlapped ? BlockRing::kDepth * read_size : read_size);
    if (buffers.data() == nullptr) return {};
    const bool read = overlapped ? read_while_hashing(fd, buffers.data(), read_size, sha)
                                 : read_then_hash(fd, buffers.data(), read_size, sha);
    return read ? hex_of(sha) : std::string();
}

std::string memory_digest(const unsigned char* data, std::size_t size) {
    os::Sha256 sha;
    if (!sha.begin() || !sha.update(data, size)) return {};
    return hex_of(sha);
}

}  // namespace service::hub
