// The anchor of the start benchmark: SHA-256 of a file read 4096 bytes per read(), through EVP,
// the way the service digests a core. Prints the digest and the median time of RUNS passes.
//
//   digest_ref FILE [RUNS]    ->  "<hex> <median microseconds>"
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string digest_file(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::array<unsigned char, 4096> buffer;
    ssize_t n;
    while ((n = ::read(fd, buffer.data(), buffer.size())) > 0)
        EVP_DigestUpdate(ctx, buffer.data(), static_cast<std::size_t>(n));
    ::close(fd);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
    unsigned size = 0;
    EVP_DigestFinal_ex(ctx, digest.data(), &size);
    EVP_MD_CTX_free(ctx);
    if (n < 0) return {};
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned i = 0; i < size; ++i) {
        hex.push_back(kHex[digest[i] >> 4]);
        hex.push_back(kHex[digest[i] & 0x0f]);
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
        times.push_back(
            std::chrono::duration_cast<std::chrono::microseconds>(end - begin).count());
    }
    std::sort(times.begin(), times.end());
    std::printf("%s %ld\n", hex.c_str(), times[times.size() / 2]);
    return 0;
}
