// A file system served by the test itself through /dev/fuse (Linux), with no library or program
// to install: one directory of files whose owners, modes and bytes the test chooses, or a daemon
// that never answers a lookup, as a user's process may serve.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace test_support {

class FuseServer {
  public:
    struct File {
        std::string name;
        std::string bytes;
        uid_t owner = 0;
        mode_t mode = 0755;
    };
    enum class Lookups { answered, never_answered };

    // Mounts the file system at `mountpoint` (root only); mounted() tells whether that worked.
    FuseServer(std::string mountpoint, std::vector<File> files,
               Lookups lookups = Lookups::answered);
    // Unmounts it and ends the connection: whatever waits on an unanswered request fails.
    ~FuseServer();
    FuseServer(const FuseServer&) = delete;
    FuseServer& operator=(const FuseServer&) = delete;

    bool mounted() const { return mounted_; }
    // Why it is not mounted.
    const std::string& error() const { return error_; }
    // Lookups that reached the daemon so far.
    int lookups() const { return lookups_.load(); }

  private:
    void serve();
    void handle(const unsigned char* request, std::size_t size);
    void reply(std::uint64_t unique, int error, const void* payload = nullptr,
               std::size_t size = 0);

    const std::string mountpoint_;
    const std::vector<File> files_;
    const Lookups answer_;
    int fd_ = -1;
    int wake_[2] = {-1, -1};
    bool mounted_ = false;
    std::string error_;
    std::atomic<int> lookups_{0};
    std::thread thread_;
};

}  // namespace test_support
