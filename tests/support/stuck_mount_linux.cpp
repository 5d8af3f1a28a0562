// Linux: a FUSE mount whose daemon never reads /dev/fuse. The kernel holds every request until
// the daemon has answered FUSE_INIT, which it never does, so a lookup under the mount waits until
// the connection is aborted.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "support/stuck_mount.hpp"

namespace test_support {

namespace {

// A mount namespace of this process's own, once: the mount is seen by it and its children only.
bool private_mounts(std::string& why) {
    static int error = -1;
    if (error < 0) {
        error = ::unshare(CLONE_NEWNS) == 0 &&
                        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
                    ? 0
                    : errno;
    }
    if (error != 0) why = std::string("no mount namespace of our own: ") + std::strerror(error);
    return error == 0;
}

}  // namespace

std::unique_ptr<StuckMount> StuckMount::make(const std::string& directory, std::string& why) {
    if (!private_mounts(why)) return nullptr;
    const int device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (device < 0) {
        why = std::string("/dev/fuse: ") + std::strerror(errno);
        return nullptr;
    }
    const std::string options =
        "fd=" + std::to_string(device) + ",rootmode=40000,user_id=0,group_id=0";
    if (::mount("stuck", directory.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        why = std::string("mount: ") + std::strerror(errno);
        ::close(device);
        return nullptr;
    }
    return std::unique_ptr<StuckMount>(new StuckMount(directory, device));
}

StuckMount::~StuckMount() {
    ::close(device_);  // the last reference: the connection is aborted
    ::umount2(directory_.c_str(), MNT_DETACH);
}

int StuckMount::waiters(pid_t pid) const {
    int n = 0;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream in(task.path() / "wchan");
        std::string wchan;
        std::getline(in, wchan);
        if (wchan.find("fuse") != std::string::npos) ++n;
    }
    return n;
}

}  // namespace test_support
