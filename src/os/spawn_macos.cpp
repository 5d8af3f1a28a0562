// macOS: no file can be executed from a descriptor, so the clean child starts the path suspended
// in its own place (POSIX_SPAWN_SETEXEC). Before it runs a single instruction, the file the kernel
// mapped as the program (program_regions.hpp) is compared with the digested descriptor: the same
// device and inode, and the core is let go; anything else (a file renamed over the path after the
// digest) is killed and reaped unrun.
#include <crt_externs.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "os/clean_child.hpp"
#include "os/libproc.hpp"
#include "os/program_regions.hpp"
#include "os/spawn.hpp"

namespace service::os {

namespace {

// The message of a launch refused because the file that started was not the one digested: it was
// replaced at its path in between.
constexpr char kReplacedMessage[] = "the executable was replaced after its digest was checked";

// The start of the message of a launch refused because the started process's argument count,
// which the check compares with the launch's, could not be read; the system's reason follows.
constexpr char kArgumentCountUnreadMessage[] =
    "the started process's argument count could not be read";

// The message of a launch refused because the started process showed no file it was started
// from, so that nothing proves it to be the digested one.
constexpr char kNoProgramFileMessage[] =
    "the started process maps no file to check against the digest";

// The message of a launch refused because the file gained a second name, or lost the immutable
// flag that keeps it from gaining one, between its check and its start.
constexpr char kSecondNameMessage[] =
    "the file was given another name while it was launched: only a file with one name, made "
    "immutable (chflags uchg), is launched";

// Mappings looked at before giving up: a suspended program has only its own segments, dyld's
// and a few anonymous regions below them.
constexpr int kMaxRegions = 64;

// The suspended process's regions from the lowest address up to its first file-backed one, or
// to kMaxRegions, or to the end of its map. `error` is set when the kernel refused before any
// region was read.
std::vector<MappedRegion> walk_regions(pid_t pid, int& error) {
    std::vector<MappedRegion> regions;
    std::uint64_t address = 0;
    for (int i = 0; i < kMaxRegions; ++i) {
        proc_regionwithpathinfo info{};
        errno = 0;
        const int n = ::proc_pidinfo(pid, PROC_PIDREGIONPATHINFO, address, &info, sizeof info);
        if (n != static_cast<int>(sizeof info)) {
            // Past the last region the kernel answers EINVAL: the walk is over.
            if (regions.empty() || (errno != 0 && errno != EINVAL))
                error = errno != 0 ? errno : ESRCH;
            break;
        }
        const vnode_info& vnode = info.prp_vip.vip_vi;
        MappedRegion& region = regions.emplace_back();
        region.submap = (info.prp_prinfo.pri_flags & PROC_REGION_SUBMAP) != 0;
        region.path.assign(info.prp_vip.vip_path,
                           ::strnlen(info.prp_vip.vip_path, sizeof info.prp_vip.vip_path));
        region.vnode_type = vnode.vi_type;
        region.device = vnode.vi_stat.vst_dev;
        region.inode = vnode.vi_stat.vst_ino;
        if (is_file_backed(region)) break;
        address = info.prp_prinfo.pri_address + info.prp_prinfo.pri_size;
    }
    return regions;
}

// The number of arguments the kernel gave the process (sysctl KERN_PROCARGS2 starts with it), or
// nothing with `error` set when the kernel would not say.
// The region check alone passes a script renamed over the path whose "#!" line names the
// digested file: the kernel maps that file as the program then, but the script's path (and the
// line's argument) join the arguments, which the count shows.
// Only the count is read: XNU's sysctl_procargsx refuses (EINVAL) a buffer whose room past the
// count exceeds ARG_MAX, as one sized for the whole area (path, arguments, environment) does when
// they come near the exec limit, and one with no room past the count at all: hence one int more.
std::optional<int> started_argc(pid_t pid, int& error) {
    int mib[3] = {CTL_KERN, KERN_PROCARGS2, pid};
    int words[2] = {};
    std::size_t size = sizeof words;
    if (::sysctl(mib, 3, words, &size, nullptr, 0) != 0) {
        error = errno;
        return std::nullopt;
    }
    if (size < sizeof words[0]) {
        error = EIO;
        return std::nullopt;
    }
    return words[0];
}

int count(char* const argv[]) {
    int n = 0;
    while (argv[n] != nullptr) ++n;
    return n;
}

// Whether the file open on `fd` still has one name and may be given no other (UF_IMMUTABLE or
// SF_IMMUTABLE: XNU's link() in vfs_syscalls.c refuses a new name for an immutable file). dyld
// takes @executable_path from the name the kernel recorded for the program's vnode, so a name
// another user made in their own directory must not exist when the core is let go.
bool one_immutable_name(int fd) {
    struct stat file;
    return ::fstat(fd, &file) == 0 && file.st_nlink == 1 &&
           (file.st_flags & (UF_IMMUTABLE | SF_IMMUTABLE)) != 0;
}

void kill_and_reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Owners of the posix_spawn parameter objects; `error` is the init call's result.
struct SpawnActions {
    posix_spawn_file_actions_t value;
    int error = ::posix_spawn_file_actions_init(&value);
    ~SpawnActions() {
        if (error == 0) ::posix_spawn_file_actions_destroy(&value);
    }
};

struct SpawnAttributes {
    posix_spawnattr_t value;
    int error = ::posix_spawnattr_init(&value);
    ~SpawnAttributes() {
        if (error == 0) ::posix_spawnattr_destroy(&value);
    }
};

// What the child's posix_spawn takes, made (and allocated by libc) before the fork.
struct Prepared {
    explicit Prepared(const CoreCommand& c) : command(c) {}
    const CoreCommand& command;
    SpawnActions actions;
    SpawnAttributes attributes;
    char** environment = *::_NSGetEnviron();
};

// The child becomes the core, suspended: posix_spawn with POSIX_SPAWN_SETEXEC replaces the
// calling process, as exec does (xnu bsd/kern/kern_exec.c: posix_spawn, spawn_no_exec false).
// Every descriptor but 0 to 2 closes (the report pipe among them, which tells the parent).
int spawn_in_place(const void* prepared) {
    auto& p = *const_cast<Prepared*>(static_cast<const Prepared*>(prepared));
    pid_t ignored;
    return ::posix_spawn(&ignored, p.command.path.c_str(), &p.actions.value, &p.attributes.value,
                         p.command.argv, p.environment);
}

int prepare(Prepared& p) {
    if (p.actions.error != 0) return p.actions.error;
    if (p.attributes.error != 0) return p.attributes.error;
    int rc = ::posix_spawnattr_setflags(&p.attributes.value,
                                        POSIX_SPAWN_SETEXEC | POSIX_SPAWN_START_SUSPENDED |
                                            POSIX_SPAWN_CLOEXEC_DEFAULT | POSIX_SPAWN_SETPGROUP);
    // The child leads its group already (clean_child.cpp); the attribute says so again.
    if (rc == 0) rc = ::posix_spawnattr_setpgroup(&p.attributes.value, 0);
    for (int fd = STDIN_FILENO; rc == 0 && fd <= STDERR_FILENO; ++fd)
        rc = ::posix_spawn_file_actions_addinherit_np(&p.actions.value, fd);
    return rc;
}

}  // namespace

std::optional<LaunchError> spawn_checked(const CoreCommand& command, pid_t& pid) {
    // Descriptors opened by other threads meanwhile are not close-on-exec from birth here
    // (no SOCK_CLOEXEC, no pipe2): close everything but the standard streams at exec instead.
    Prepared prepared(command);
    if (int rc = prepare(prepared); rc != 0) return LaunchError::from_errno(rc);
    if (auto failed = fork_clean(command.stderr_fd, spawn_in_place, &prepared, pid)) return failed;
    const int exe_fd = command.exe_fd;
    char* const* argv = command.argv;

    struct stat digested;
    int error = 0;
    std::optional<LaunchError> refused;
    if (::fstat(exe_fd, &digested) != 0) {
        refused = LaunchError::from_errno(errno);
    } else {
        const auto regions = walk_regions(pid, error);
        switch (judge_program(regions, {static_cast<std::uint32_t>(digested.st_dev),
                                        static_cast<std::uint64_t>(digested.st_ino)})) {
            case ProgramVerdict::digested: {
                const auto argc = started_argc(pid, error);
                if (!argc) {
                    refused = LaunchError::with_text(std::string(kArgumentCountUnreadMessage) +
                                                     ": " + LaunchError::from_errno(error).text());
                } else if (*argc != count(argv)) {
                    refused = LaunchError::with_text(kReplacedMessage);
                } else if (!one_immutable_name(exe_fd)) {
                    refused = LaunchError::with_text(kSecondNameMessage);
                } else {
                    ::kill(pid, SIGCONT);
                    return std::nullopt;
                }
                break;
            }
            case ProgramVerdict::other_file:
                refused = LaunchError::with_text(kReplacedMessage);
                break;
            case ProgramVerdict::no_file_backed:
                refused = error != 0 ? LaunchError::from_errno(error)
                                     : LaunchError::with_text(kNoProgramFileMessage);
                break;
        }
    }
    kill_and_reap(pid);
    return refused;
}

}  // namespace service::os
