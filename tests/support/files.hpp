// Scratch directories and whole-file reads and writes, for every kind of test.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace test_support {

// A fresh directory, open to be searched by anyone, in a tree only root may change
// (kRootOnlyTree): a core copied there may be launched, as it could not from /tmp (where anyone
// may add names) or from a user's home. Removed with everything in it. Outside root, under the
// system's temporary directory instead.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

  private:
    std::string path_;
};

// Where every TempDir of a test run as root lies: root's, mode 0755, made on first use.
inline constexpr char kRootOnlyTree[] = "/var/corehelper-tests";

// Makes the file at `path` what a core must be where the system does not record the name a
// program was started by (macOS): one name, immutable (chflags uchg). Nothing elsewhere.
void pin_core_file(const std::string& path);

// Takes the immutable flag off the file at `path`, so it may be changed or removed.
void unpin_core_file(const std::string& path);

// Copies the program at `from` to `to` (replacing what is there) as an installed core is: mode
// 0755, pinned (pin_core_file).
void copy_core(const std::string& from, const std::string& to);

// The file's bytes; empty when it cannot be read.
std::string read_file(const std::string& path);

// Replaces the file's bytes and sets its mode.
void write_file(const std::string& path, std::string_view content, mode_t mode = 0644);

}  // namespace test_support
