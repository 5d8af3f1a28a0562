// The log file the service writes itself (LOG_FILE): opening it, the pipe standing in for standard
// output, and the copying thread that notices rotation by comparing the path with the open file.
#include "hub/log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "hub/unique_fd.hpp"
#include "os/descriptors.hpp"

namespace service::hub {
namespace {

constexpr mode_t log_mode = 0640;

// With `create`, a missing file is made, mode 0640 whatever the umask; a regular file that exists
// is set to 0640 too, so the log is never readable by everyone. Never a device: LOG_FILE=/dev/null
// must not change /dev/null.
int open_log(const std::string& path, bool create) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | (create ? O_CREAT : 0),
                    log_mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat opened {};
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
        (opened.st_mode & 07777) != log_mode)
        (void)::fchmod(fd, log_mode);  // not ours to change (another owner): leave it
    return fd;
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Descriptor 2 is the open log: the copying thread writes through it, and an abort message the
// service prints as it dies lands in the current file without passing through the thread.
class Copier {
  public:
    Copier(std::string path, UniqueFd pipe_end)
        : path_(std::move(path)), pipe_(std::move(pipe_end)) {}

    [[noreturn]] void run() {
        static char buffer[64 * 1024];
        for (;;) {
            const ssize_t got = ::read(pipe_.get(), buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            // No writer left cannot happen while descriptor 1 is the pipe's other end; a read
            // error on a pipe would repeat, so the thread parks instead of spinning.
            if (got <= 0) park();
            follow_rotation();
            write_all(buffer, static_cast<std::size_t>(got));
        }
    }

  private:
    // newsyslog renames the file, then puts a fresh one (already 0640) at the path: reopen once the
    // path names another file. While the path is missing the old file, now renamed, keeps the
    // bytes: creating one here could be replaced by newsyslog's own an instant later, and what was
    // written to it lost. Only a file that no path names any more (removed) is made anew.
    void follow_rotation() {
        struct stat current {
        }, named{};
        if (::fstat(STDERR_FILENO, &current) != 0) return;
        int fd = -1;
        if (::stat(path_.c_str(), &named) == 0) {
            if (same_file(current, named)) return;
            fd = open_log(path_, false);
        } else if (errno == ENOENT && current.st_nlink == 0) {
            fd = open_log(path_, true);
        }
        if (fd < 0) return;  // the old file keeps the bytes; the next copy tries again
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }

    // A write the file refuses (a full disk) drops the rest of that chunk, as it would have been
    // dropped had the core written to the file itself; the service goes on.
    static void write_all(const char* data, std::size_t size) {
        while (size > 0) {
            const ssize_t n = ::write(STDERR_FILENO, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            data += n;
            size -= static_cast<std::size_t>(n);
        }
    }

    [[noreturn]] static void park() {
        for (;;) ::pause();
    }

    std::string path_;
    UniqueFd pipe_;
};

}  // namespace

int log_to_file(const std::string& path) {
    UniqueFd file(open_log(path, true));
    if (file.get() < 0) return errno;
    int ends[2];
    if (const int error = os::output_pipe(ends); error != 0) return error;
    UniqueFd read_end(ends[0]), write_end(ends[1]);
    // The thread first: it waits on the pipe, which carries nothing before descriptor 1 is its end.
    try {
        std::thread([copier = Copier(path, std::move(read_end))]() mutable {
            copier.run();
        }).detach();
    } catch (...) {
        return EAGAIN;
    }
    // dup2 leaves the copies inheritable: descriptors 1 and 2 are what a core gets.
    if (::dup2(file.get(), STDERR_FILENO) < 0 || ::dup2(write_end.get(), STDOUT_FILENO) < 0)
        return errno;
    return 0;
}

}  // namespace service::hub
