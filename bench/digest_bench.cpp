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
#include "hub/sha256.hpp"

namespace {

std::string hex_of(const service::hub::Sha256::Digest& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : digest) {
        hex.push_back(kHex[byte >> 4]);
        hex.push_back(kHex[byte & 0x0f]);
    }
    return hex;
}

// SHA-256 of the file read `read_size` bytes per read().
std::string digest_with_reads(int fd, std::size_t read_size) {
    service::hub::Sha256 sha;
    service::hub::Sha256::Digest digest;
    bool ok = sha.begin();
    std::vector<unsigned char> buffer(read_size);
    ssize_t n = 0;
    while (ok && (n = ::read(fd, buffer.data(), buffer.size())) > 0)
        ok = sha.update(buffer.data(), static_cast<std::size_t>(n));
    if (!ok || n < 0 || !sha.finish(digest)) return {};
    return hex_of(digest);
}

}  // namespace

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
        hex = read_size > 0 ? digest_with_reads(fd, static_cast<std::size_t>(read_size))
                            : service::hub::fd_digest(fd);
        const auto end = std::chrono::steady_clock::now();
        ::close(fd);
        if (hex.empty()) return 1;
        times.push_back(std::chrono::duration_cast<std::chrono::microseconds>(end - begin).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("%s %ld\n", hex.c_str(), times[times.size() / 2]);
    return 0;
}
