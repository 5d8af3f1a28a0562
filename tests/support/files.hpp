// Scratch directories and whole-file reads and writes, for every kind of test.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace test_support {

// A fresh directory under the system's temporary directory, removed with everything in it.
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

// The file's bytes; empty when it cannot be read.
std::string read_file(const std::string& path);

// Replaces the file's bytes and sets its mode.
void write_file(const std::string& path, std::string_view content, mode_t mode = 0644);

}  // namespace test_support
