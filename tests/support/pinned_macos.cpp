// macOS: a core has one name and the user immutable flag, which keeps it from gaining another.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "support/files.hpp"

namespace test_support {

void pin_core_file(const std::string& path) {
    if (::chflags(path.c_str(), UF_IMMUTABLE) != 0)
        ADD_FAILURE() << "chflags uchg " << path << ": " << std::strerror(errno);
}

void unpin_core_file(const std::string& path) {
    ::chflags(path.c_str(), 0);
}

}  // namespace test_support
