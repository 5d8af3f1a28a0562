// The log file the service writes itself (LOG_FILE): its directory's check, opening only a regular
// file in it, the pipe standing in for standard output, and the copying thread that notices
// rotation by comparing the name with the open file.
#include "hub/log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/thread.hpp"
#include "base/unique_fd.hpp"
#include "os/descriptors.hpp"

namespace service::hub {
namespace {

constexpr mode_t log_mode = 0640;

std::string system_error(int error) {
    return std::strerror(error);
}

// Root opens a name that another user may have placed, so it looks first and opens only a regular
// file: never through a symbolic link (O_NOFOLLOW), never a FIFO that would block the open or the
// writes (O_NONBLOCK for the open, in case one appears in between; cleared after), never a terminal
// that would become the service's own (O_NOCTTY), never a device. With `create`, a missing file is
// made, mode 0640 whatever the umask; a file the service owns is set to 0640 too, so the log is
// never readable by everyone. A file of another owner keeps its mode. Empty, or why not.
std::string open_log(int dir, const std::string& name, bool create, base::UniqueFd& out) {
    struct stat seen {};
    if (::fstatat(dir, name.c_str(), &seen, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(seen.st_mode)) return system_error(EISDIR);
        if (!S_ISREG(seen.st_mode)) return "not a regular file";
    } else if (errno != ENOENT || !create) {
        return system_error(errno);
    }
    const int flags = O_WRONLY | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK |
                      (create ? O_CREAT : 0);
    int fd;
    do {
        fd = ::openat(dir, name.c_str(), flags, log_mode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return system_error(errno);
    base::UniqueFd file(fd);
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) return system_error(errno);
    if (!S_ISREG(opened.st_mode)) return "not a regular file";
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) < 0) return system_error(errno);
    if (opened.st_uid == ::geteuid() && (opened.st_mode & 07777) != log_mode)
        (void)::fchmod(fd, log_mode);
    out = std::move(file);
    return {};
}

// Empty when only root or the service's own user can write the directory `dir`, else why not. No
// group or other write, sticky bit or not: in a sticky directory anyone may still make the name
// before the service does (a FIFO, a link, a hard link to a root-only file on macOS, which does not
// restrict hard links, or a file of their own that they then read).
std::string unsafe_directory(int dir, const std::string& dir_name) {
    struct stat st {};
    if (::fstat(dir, &st) != 0) return system_error(errno);
    const bool owner_ok = st.st_uid == 0 || st.st_uid == ::geteuid();
    if (owner_ok && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return {};
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return "its directory " + dir_name + " (owner uid " + std::to_string(st.st_uid) + ", mode " +
           mode +
           ") can be written by a user other than root, who could put a link or a FIFO where the "
           "service writes as root; name a file in a directory only root can write, such as "
           "/var/log";
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Descriptor 2 is the open log: the copying thread writes through it, and an abort message the
// service prints as it dies lands in the current file without passing through the thread.
class Copier {
  public:
    Copier(base::UniqueFd dir, std::string name, base::UniqueFd pipe_end)
        : dir_(std::move(dir)), name_(std::move(name)), pipe_(std::move(pipe_end)) {}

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
    // newsyslog hard-links the log to its first archive (.0), then renames a new file (already
    // 0640) over the name, so the name never goes missing: once it names another file, that one
    // is opened. Until then the bytes go on into the file both names share. Only a log that no
    // name holds any more (removed outright) is made anew. Something other than a regular file at
    // the name is never opened: the old file keeps the bytes, and the next copy looks again.
    void follow_rotation() {
        struct stat current {
        }, named{};
        if (::fstat(STDERR_FILENO, &current) != 0) return;
        base::UniqueFd file;
        if (::fstatat(dir_.get(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0) {
            if (same_file(current, named)) return;
            (void)open_log(dir_.get(), name_, false, file);
        } else if (errno == ENOENT && current.st_nlink == 0) {
            (void)open_log(dir_.get(), name_, true, file);
        }
        if (file.get() >= 0) ::dup2(file.get(), STDERR_FILENO);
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

    base::UniqueFd dir_;  // the directory checked at start: the log is always looked up in it
    std::string name_;
    base::UniqueFd pipe_;
};

}  // namespace

std::optional<LogFileError> log_to_file(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::string dir_name = slash == std::string::npos ? "."
                                 : slash == 0               ? "/"
                                                            : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return LogFileError{system_error(EISDIR)};

    // The directory is opened first and checked through its descriptor, the one the log is then
    // opened in, then and after every rotation.
    base::UniqueFd dir(::open(dir_name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
    if (dir.get() < 0) return LogFileError{system_error(errno)};
    if (auto why = unsafe_directory(dir.get(), dir_name); !why.empty())
        return LogFileError{std::move(why), true};
    base::UniqueFd file;
    if (auto why = open_log(dir.get(), name, true, file); !why.empty())
        return LogFileError{std::move(why)};

    os::Pipe ends = os::output_pipe();
    if (ends.error != 0) return LogFileError{system_error(ends.error)};
    // The thread first: it waits on the pipe, which carries nothing before descriptor 1 is its end.
    const int error = base::start_detached(
        [copier = Copier(std::move(dir), name, std::move(ends.read_end))]() mutable {
            copier.run();
        });
    if (error != 0) return LogFileError{system_error(error)};
    // dup2 leaves the copies inheritable: descriptors 1 and 2 are what a core gets.
    if (::dup2(file.get(), STDERR_FILENO) < 0 || ::dup2(ends.write_end.get(), STDOUT_FILENO) < 0)
        return LogFileError{system_error(errno)};
    return std::nullopt;
}

}  // namespace service::hub
