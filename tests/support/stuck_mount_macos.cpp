// macOS: no FUSE in the kernel; the tests that need a stuck file system skip.
#include "support/stuck_mount.hpp"

namespace test_support {

std::unique_ptr<StuckMount> StuckMount::make(const std::string&, std::string& why) {
    why = "no kernel FUSE on this system";
    return nullptr;
}

StuckMount::~StuckMount() {
    (void)device_;  // never made here
}

int StuckMount::waiters(pid_t) const {
    return 0;
}

}  // namespace test_support
