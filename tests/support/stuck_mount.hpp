// A file system whose daemon never answers, for tests of what a start stuck in a path lookup
// holds up: stuck_mount_linux.cpp (FUSE, spoken raw on /dev/fuse), stuck_mount_macos.cpp (none).
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace test_support {

class StuckMount {
  public:
    // Mounts it on `directory`, in a mount namespace this process takes for itself (so no other
    // program on the machine can wander into it); nothing where the system cannot, with `why`.
    static std::unique_ptr<StuckMount> make(const std::string& directory, std::string& why);
    // Aborts the connection, which fails every lookup still waiting, and unmounts.
    ~StuckMount();
    StuckMount(const StuckMount&) = delete;
    StuckMount& operator=(const StuckMount&) = delete;

    // Threads of `pid` waiting for the daemon.
    int waiters(pid_t pid) const;

  private:
    StuckMount(std::string directory, int device)
        : directory_(std::move(directory)), device_(device) {}
    std::string directory_;
    int device_;
};

}  // namespace test_support
