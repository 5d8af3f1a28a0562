// macOS: no file can be executed from a descriptor, so the path is started suspended. Before it
// runs a single instruction, the kernel's record of the file it mapped as the program is compared
// with the digested descriptor: the same device and inode, and the core is let go; anything else
// (a file renamed over the path after the digest) is killed and reaped unrun.
#include <crt_externs.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>

#include "hub/spawn.hpp"
#include "os/libproc.hpp"

namespace service::hub {

namespace {

// Mappings looked at before giving up: a suspended program has only its own segments, dyld's
// and a few anonymous regions below them.
constexpr int kMaxRegions = 64;

// The device and inode of the program a suspended process was started from. Nothing has run in
// it yet, so its lowest file-backed mapping is the program's own text: the kernel maps the
// dynamic linker above it.
bool program_identity(pid_t pid, std::uint32_t& device, std::uint64_t& inode, int& error) {
    std::uint64_t address = 0;
    for (int i = 0; i < kMaxRegions; ++i) {
        proc_regionwithpathinfo region{};
        errno = 0;
        const int n = ::proc_pidinfo(pid, PROC_PIDREGIONPATHINFO, address, &region, sizeof region);
        if (n != static_cast<int>(sizeof region)) {
            error = errno != 0 ? errno : ESRCH;
            return false;
        }
        const vinfo_stat& file = region.prp_vip.vip_vi.vi_stat;
        if (file.vst_ino != 0) {
            device = file.vst_dev;
            inode = file.vst_ino;
            return true;
        }
        address = region.prp_prinfo.pri_address + region.prp_prinfo.pri_size;
    }
    error = 0;
    return false;
}

void kill_and_reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

std::optional<LaunchError> spawn_checked(int exe_fd, const std::string& path, char* const argv[],
                                         posix_spawn_file_actions_t& actions,
                                         posix_spawnattr_t& attributes, pid_t& pid) {
    // Descriptors opened by other threads meanwhile are not close-on-exec from birth here
    // (no SOCK_CLOEXEC, no pipe2): close everything but the standard streams at exec instead.
    short flags = 0;
    int rc = ::posix_spawnattr_getflags(&attributes, &flags);
    if (rc == 0)
        rc = ::posix_spawnattr_setflags(
            &attributes, flags | POSIX_SPAWN_CLOEXEC_DEFAULT | POSIX_SPAWN_START_SUSPENDED);
    if (rc == 0) rc = ::posix_spawn_file_actions_addinherit_np(&actions, STDIN_FILENO);
    if (rc == 0) rc = ::posix_spawn_file_actions_addinherit_np(&actions, STDOUT_FILENO);
    if (rc == 0)
        rc = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, *::_NSGetEnviron());
    if (rc != 0) return LaunchError::from_errno(rc);

    struct stat digested;
    std::uint32_t device = 0;
    std::uint64_t inode = 0;
    int error = 0;
    if (::fstat(exe_fd, &digested) != 0) {
        error = errno;
    } else if (program_identity(pid, device, inode, error)) {
        if (device == static_cast<std::uint32_t>(digested.st_dev) && inode == digested.st_ino) {
            ::kill(pid, SIGCONT);
            return std::nullopt;
        }
    }
    kill_and_reap(pid);
    if (error != 0) return LaunchError::from_errno(error);
    return LaunchError::with_text(kReplacedMessage);
}

}  // namespace service::hub
