// macOS: libproc's views of a process, as Activity Monitor and lsof use them.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysctl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "os/libproc.hpp"
#include "support/process_info.hpp"

namespace test_support {

namespace {

// proc_pidinfo returns the bytes it filled in, so anything but the whole structure counts as
// failure and leaves `info` not to be read.
bool task_info(pid_t pid, proc_taskinfo& info) {
    return ::proc_pidinfo(pid, PROC_PIDTASKINFO, 0, &info, sizeof info) ==
           static_cast<int>(sizeof info);
}

}  // namespace

const bool kLaunchRunsDigestedFile = false;

bool has_controlling_terminal(pid_t pid) {
    proc_bsdinfo info{};
    // A process that has gone or may not be read gives the same false as one without a terminal.
    if (::proc_pidinfo(pid, PROC_PIDTBSDINFO, 0, &info, sizeof info) !=
        static_cast<int>(sizeof info))
        return false;
    return (info.pbi_flags & PROC_FLAG_CONTROLT) != 0;
}

bool holds_open(pid_t pid, const std::string& path) {
    struct stat wanted;
    if (::stat(path.c_str(), &wanted) != 0) return false;
    // One call with room for 4096 entries; the byte count it returns, not that room, tells how
    // many of them are real.
    std::vector<proc_fdinfo> fds(4096);
    const int bytes = ::proc_pidinfo(pid, PROC_PIDLISTFDS, 0, fds.data(),
                                     static_cast<int>(fds.size() * sizeof(proc_fdinfo)));
    if (bytes <= 0) return false;
    fds.resize(static_cast<std::size_t>(bytes) / sizeof(proc_fdinfo));
    for (const proc_fdinfo& fd : fds) {
        // Sockets, pipes and the like have no vnode, so no device and inode to compare.
        if (fd.proc_fdtype != PROX_FDTYPE_VNODE) continue;
        vnode_fdinfowithpath info{};
        // A descriptor closed since the listing fails here and is passed over; the search goes on
        // with the rest.
        if (::proc_pidfdinfo(pid, fd.proc_fd, PROC_PIDFDVNODEPATHINFO, &info, sizeof info) !=
            static_cast<int>(sizeof info))
            continue;
        const vinfo_stat& held = info.pvip.vip_vi.vi_stat;
        // dev_t is signed here and vst_dev is not, so the cast makes both sides one type.
        if (static_cast<dev_t>(held.vst_dev) == wanted.st_dev && held.vst_ino == wanted.st_ino)
            return true;
    }
    return false;
}

int thread_count() {
    proc_taskinfo info{};
    return task_info(::getpid(), info) ? info.pti_threadnum : 0;
}

std::size_t descriptor_count(pid_t pid) {
    // The first call tells the room needed; more descriptors may open before the second.
    const int room = ::proc_pidinfo(pid, PROC_PIDLISTFDS, 0, nullptr, 0);
    if (room <= 0) return 0;
    // Sixteen spare entries take up descriptors opened between the calls: an answer of 80 bytes,
    // at 8 bytes an entry, makes room for 26.
    std::vector<proc_fdinfo> fds(static_cast<std::size_t>(room) / sizeof(proc_fdinfo) + 16);
    const int bytes = ::proc_pidinfo(pid, PROC_PIDLISTFDS, 0, fds.data(),
                                     static_cast<int>(fds.size() * sizeof(proc_fdinfo)));
    // Counted from what the second call filled, since the first answer is only an estimate of
    // room.
    return bytes > 0 ? static_cast<std::size_t>(bytes) / sizeof(proc_fdinfo) : 0;
}

std::vector<pid_t> children_of(pid_t pid) {
    std::vector<pid_t> pids(4096);
    // The result is used as a number of pids, unlike the byte counts of proc_pidinfo above;
    // failure leaves an empty list.
    const int n =
        ::proc_listchildpids(pid, pids.data(), static_cast<int>(pids.size() * sizeof(pid_t)));
    pids.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return pids;
}

std::vector<pid_t> group_members(pid_t group) {
    int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PGRP, group};
    std::size_t size = 0;
    // With no buffer, sysctl only reports the bytes needed; eight more records are added for
    // processes that join the group before the second call.
    if (::sysctl(mib, 4, nullptr, &size, nullptr, 0) != 0) return {};
    std::vector<kinfo_proc> procs(size / sizeof(kinfo_proc) + 8);
    // sysctl reads `size` as the buffer's capacity and overwrites it with the bytes written, so it
    // must be set again here.
    size = procs.size() * sizeof(kinfo_proc);
    if (::sysctl(mib, 4, procs.data(), &size, nullptr, 0) != 0) return {};
    std::vector<pid_t> out;
    // Bounded by the bytes written, not by procs.size(): the spare records would otherwise be
    // listed as pid 0.
    for (std::size_t i = 0; i < size / sizeof(kinfo_proc); ++i)
        out.push_back(procs[i].kp_proc.p_pid);
    return out;
}

std::string process_name(pid_t pid) {
    int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, pid};
    kinfo_proc info{};
    std::size_t size = sizeof info;
    // For a pid that does not exist sysctl can succeed and write nothing, so the size is checked
    // too.
    if (::sysctl(mib, 4, &info, &size, nullptr, 0) != 0 || size == 0) return {};
    return info.kp_proc.p_comm;
}

std::optional<bool> descriptor_is_file(pid_t pid, int fd, const std::string& path) {
    vnode_fdinfowithpath open_file{};
    // No answer about the descriptor gives nothing; once it is known, a path that cannot be read
    // gives false, since no file is there to match.
    if (::proc_pidfdinfo(pid, fd, PROC_PIDFDVNODEPATHINFO, &open_file, sizeof open_file) !=
        static_cast<int>(sizeof open_file))
        return std::nullopt;
    const vinfo_stat& opened = open_file.pvip.vip_vi.vi_stat;
    struct stat named {};
    return ::stat(path.c_str(), &named) == 0 &&
           static_cast<std::uint32_t>(named.st_dev) == opened.vst_dev &&
           static_cast<std::uint64_t>(named.st_ino) == opened.vst_ino;
}

std::size_t resident_kib(pid_t pid) {
    proc_taskinfo info{};
    return task_info(pid, info) ? static_cast<std::size_t>(info.pti_resident_size / 1024) : 0;
}

std::size_t peak_resident_kib() {
    // getrusage with RUSAGE_SELF covers the calling process only, which is why this takes no pid.
    rusage usage{};
    // ru_maxrss counts bytes here, kilobytes on Linux.
    return ::getrusage(RUSAGE_SELF, &usage) == 0 ? static_cast<std::size_t>(usage.ru_maxrss) / 1024
                                                 : 0;
}

bool reset_peak_resident() {
    return false;  // the kernel keeps the peak for the life of the task
}

}  // namespace test_support
