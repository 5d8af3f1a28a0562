// Writing a whole buffer to a descriptor, for the cores the tests and the benchmarks launch: a
// header alone, since those programs link nothing of the tests (the test core is built without
// the sanitizers the rest may have).
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace test_support {

// Writes all `size` bytes, going on after a signal; false once a write fails.
inline bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace test_support
