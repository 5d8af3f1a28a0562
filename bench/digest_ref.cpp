// The anchor of the start benchmark: SHA-256 of a file read 4096 bytes per read() with the
// platform's SHA-256, the least a start can cost. Prints the digest and the median time of RUNS
// passes.
//
//   digest_ref FILE [RUNS]    ->  "<hex> <median microseconds>"
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hub/sha256.hpp"

namespace {

std::string digest_file(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    service::hub::Sha256 sha;
    service::hub::Sha256::Digest digest;
    bool ok = sha.begin();
    std::array<unsigned char, 4096> buffer;
    ssize_t n = 0;
    while (ok && (n = ::read(fd, buffer.data(), buffer.size())) > 0)
        ok = sha.update(buffer.data(), static_cast<std::size_t>(n));
    ::close(fd);
    if (!ok || n < 0 || !sha.finish(digest)) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : digest) {
        hex.push_back(kHex[byte >> 4]);
        hex.push_back(kHex[byte & 0x0f]);
    }
    return hex;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: digest_ref FILE [RUNS]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1;
    std::string hex;
    std::vector<long> times;
    for (int i = 0; i < runs; ++i) {
        const auto begin = std::chrono::steady_clock::now();
        hex = digest_file(argv[1]);
        const auto end = std::chrono::steady_clock::now();
        if (hex.empty()) return 1;
        times.push_back(std::chrono::duration_cast<std::chrono::microseconds>(end - begin).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("%s %ld\n", hex.c_str(), times[times.size() / 2]);
    return 0;
}
