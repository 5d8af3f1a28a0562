// The FUSE protocol's few requests a lookup, a stat, an open and reads take, answered from a
// table of files; everything else is refused with ENOSYS.
#include "support/fuse_server.hpp"

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace test_support {

namespace {

constexpr std::uint64_t kRoot = FUSE_ROOT_ID;

// The mode must carry the file type bits as well as the permissions. The block count is in units
// of 512 bytes, rounded up: 1000 bytes give (1000 + 511) / 512 = 2.
fuse_attr attributes(std::uint64_t node, std::uint64_t size, mode_t mode, uid_t owner) {
    fuse_attr attr{};
    attr.ino = node;
    attr.size = size;
    attr.blocks = (size + 511) / 512;
    attr.mode = mode;
    attr.nlink = 1;
    attr.uid = owner;
    attr.gid = 0;
    attr.blksize = 4096;
    return attr;
}

}  // namespace

// Each failure sets error_ and returns before the thread starts; the destructor copes with
// whatever part was set up.
FuseServer::FuseServer(std::string mountpoint, std::vector<File> files, Lookups lookups)
    : mountpoint_(std::move(mountpoint)), files_(std::move(files)), answer_(lookups) {
    fd_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd_ < 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
        error_ = std::string("/dev/fuse: ") + std::strerror(errno);
        return;
    }
    // The rootmode is octal: 40000 marks a directory and 755 is its permissions. With allow_other,
    // users other than the mounting one may reach the files too.
    const std::string options =
        "fd=" + std::to_string(fd_) + ",rootmode=40755,user_id=0,group_id=0,allow_other";
    if (::mount("corehelper-test", mountpoint_.c_str(), "fuse", MS_NODEV, options.c_str()) != 0) {
        error_ = std::string("mount: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
    // Started after the mount; the kernel holds its first request until the thread reads it.
    thread_ = std::thread([this] { serve(); });
}

// The order matters: wake the thread, join it, unmount, and only then close the descriptors, which
// the thread uses until it ends. MNT_DETACH lets the unmount go through even while the tree is in
// use.
FuseServer::~FuseServer() {
    if (wake_[1] >= 0 && ::write(wake_[1], "x", 1) != 1) {
    }
    if (thread_.joinable()) thread_.join();
    if (mounted_) ::umount2(mountpoint_.c_str(), MNT_DETACH);
    // Closing the device ends the connection: requests left unanswered fail (ENOTCONN).
    for (int fd : {fd_, wake_[0], wake_[1]})
        if (fd >= 0) ::close(fd);
}

void FuseServer::serve() {
    // The kernel refuses a read whose buffer is too small for a request. This one leaves ample
    // room above the max_write of 128 KiB announced in FUSE_INIT.
    std::vector<unsigned char> buffer(FUSE_MIN_READ_BUFFER + (1 << 20));
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Checked before the device, so a wake-up ends the loop even with requests waiting.
        if (fds[1].revents != 0) return;
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n < 0) {
            // ENOENT means that the request was withdrawn before it could be read; the next one
            // may be fine.
            if (errno == EINTR || errno == ENOENT || errno == EAGAIN) continue;
            return;  // ENODEV: unmounted
        }
        handle(buffer.data(), static_cast<std::size_t>(n));
    }
}

// Header and payload go out in a single write, as the protocol requires. The error is passed as a
// positive errno and negated here; len counts the header too.
void FuseServer::reply(std::uint64_t unique, int error, const void* payload, std::size_t size) {
    std::vector<unsigned char> out(sizeof(fuse_out_header) + size);
    fuse_out_header header{};
    header.len = static_cast<std::uint32_t>(out.size());
    header.error = -error;
    header.unique = unique;
    std::memcpy(out.data(), &header, sizeof header);
    if (size != 0) std::memcpy(out.data() + sizeof header, payload, size);
    if (::write(fd_, out.data(), out.size()) < 0) {
    }
}

void FuseServer::handle(const unsigned char* request, std::size_t size) {
    if (size < sizeof(fuse_in_header)) return;
    fuse_in_header in;
    // Copied out, because the byte buffer promises no alignment for the struct.
    std::memcpy(&in, request, sizeof in);
    const unsigned char* body = request + sizeof in;
    const std::size_t body_size = size - sizeof in;
    // Files are nodes 2, 3, ...; the root is 1.
    const auto file = [&](std::uint64_t node) -> const File* {
        // Node 2 is files_[0], node 3 is files_[1]. Testing node >= 2 first keeps the unsigned
        // subtraction from wrapping.
        return node >= 2 && node - 2 < files_.size() ? &files_[node - 2] : nullptr;
    };
    const auto attr_of = [&](std::uint64_t node) {
        if (const File* f = file(node))
            return attributes(node, f->bytes.size(), S_IFREG | f->mode, f->owner);
        // A node that is not in the table gets the root's attributes.
        return attributes(kRoot, 0, S_IFDIR | 0755, 0);
    };
    switch (in.opcode) {
        case FUSE_INIT: {
            fuse_init_out out{};
            out.major = FUSE_KERNEL_VERSION;
            out.minor = FUSE_KERNEL_MINOR_VERSION;
            out.max_readahead = 1 << 17;
            out.max_write = 1 << 17;
            out.max_background = 16;
            out.congestion_threshold = 12;
            out.time_gran = 1;
            reply(in.unique, 0, &out, sizeof out);
            return;
        }
        case FUSE_LOOKUP: {
            ++lookups_;
            // The lookup is counted but gets no reply, so its caller waits until the connection
            // ends.
            if (answer_ == Lookups::never_answered) return;
            // The name arrives NUL-terminated; strnlen keeps the scan inside the request.
            const std::string name(reinterpret_cast<const char*>(body),
                                   ::strnlen(reinterpret_cast<const char*>(body), body_size));
            for (std::size_t i = 0; i < files_.size(); ++i) {
                if (in.nodeid != kRoot || files_[i].name != name) continue;
                // The zeroed validity times tell the kernel not to cache the entry or its
                // attributes, so later uses of the name ask again.
                fuse_entry_out out{};
                out.nodeid = i + 2;
                out.generation = 1;
                out.attr = attr_of(i + 2);
                reply(in.unique, 0, &out, sizeof out);
                return;
            }
            reply(in.unique, ENOENT);
            return;
        }
        case FUSE_GETATTR: {
            fuse_attr_out out{};
            out.attr = attr_of(in.nodeid);
            reply(in.unique, 0, &out, sizeof out);
            return;
        }
        case FUSE_STATFS: {
            fuse_statfs_out out{};
            out.st.bsize = 4096;
            out.st.frsize = 4096;
            out.st.namelen = 255;
            reply(in.unique, 0, &out, sizeof out);
            return;
        }
        case FUSE_OPEN:
        case FUSE_OPENDIR: {
            // The file handle stays 0, since no state is kept per open: reads find their file by
            // node.
            fuse_open_out out{};
            reply(in.unique, 0, &out, sizeof out);
            return;
        }
        case FUSE_READ: {
            fuse_read_in read{};
            std::memcpy(&read, body, std::min(sizeof read, body_size));
            const File* f = file(in.nodeid);
            if (f == nullptr) {
                reply(in.unique, EISDIR);
                return;
            }
            // Both values are clamped to the file. For 10 bytes, a read of 4096 at offset 8
            // returns 2 bytes, and one at offset 20 returns none, which is end of file.
            const std::size_t from = std::min<std::size_t>(read.offset, f->bytes.size());
            const std::size_t count = std::min<std::size_t>(read.size, f->bytes.size() - from);
            reply(in.unique, 0, f->bytes.data() + from, count);
            return;
        }
        case FUSE_GETXATTR:
            reply(in.unique, ENODATA);
            return;
        case FUSE_READDIR:
            // An empty listing: the files can be opened by name but do not show up in the
            // directory.
            reply(in.unique, 0);
            return;
        case FUSE_ACCESS:
        case FUSE_FLUSH:
        case FUSE_RELEASE:
        case FUSE_RELEASEDIR:
        case FUSE_DESTROY:
            reply(in.unique, 0);
            return;
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT:
            return;  // no reply is expected
        default:
            reply(in.unique, ENOSYS);
            return;
    }
}

}  // namespace test_support
