// The digest's own speed: the service's fd_digest over a file in this process, without the rest of
// the service; or, with READ_SIZE, the same SHA-256 fed by reads of that size, to compare. Prints
// the digest and the median time of RUNS passes.
//
//   digest_bench FILE RUNS [READ_SIZE]  ->  "<hex> <median microseconds>"
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hub/digest.hpp"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: digest_bench FILE RUNS [READ_SIZE]\n");
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[2]));
    const long read_size = argc > 3 ? std::atol(argv[3]) : 0;
    std::string hex;
    std::vector<long> times;
    for (int i = 0; i < runs; ++i) {
        const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
        if (fd < 0) return 1;
        const auto begin = std::chrono::steady_clock::now();
        hex = service::hub::fd_digest(fd, read_size > 0 ? static_cast<std::size_t>(read_size)
                                                        : service::limits::kDigestReadSize);
        const auto end = std::chrono::steady_clock::now();
        ::close(fd);
        if (hex.empty()) return 1;
        times.push_back(std::chrono::duration_cast<std::chrono::microseconds>(end - begin).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("%s %ld\n", hex.c_str(), times[times.size() / 2]);
    return 0;
}
