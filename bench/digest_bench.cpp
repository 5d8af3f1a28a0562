// The digest's own speed: the service's fd_digest over a file in this process, without the rest of
// the service; with READ_SIZE, fed by reads of that size; with WAYS, each way in turn in every run,
// so that a change of load on the machine hits them alike. Prints the digest and the median time of
// RUNS passes of each way, in the order given.
//
//   digest_bench FILE RUNS [READ_SIZE [WAY[:READ_SIZE]...]]  ->  "<hex> <median microseconds>..."
//
// WAY: chosen (the service's, the default), plain (read then hash on one thread), overlapped
// (a helper reads while this thread hashes), memory (the file's bytes already in memory, hashed
// at once: the most any digest of them could do); a way may name its own read size after a colon,
// as plain:262144 (the digest before reads overlapped).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "hub/digest.hpp"

namespace {

using service::hub::DigestReads;

struct Way {
    std::string name;
    std::size_t read_size;  // 0: READ_SIZE
    std::vector<long> times;
};

// The whole file in memory, its pages touched once before any timing.
std::vector<unsigned char> file_bytes(const char* path) {
    std::vector<unsigned char> bytes;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return bytes;
    struct stat file;
    if (::fstat(fd, &file) == 0) {
        bytes.resize(static_cast<std::size_t>(file.st_size));
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        bytes.resize(done);
    }
    ::close(fd);
    return bytes;
}

// One pass of `way`; the empty text when it failed.
std::string digest(const std::string& way, const char* path, std::size_t read_size,
                   const std::vector<unsigned char>& bytes, long& micros) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    const DigestReads reads = way == "plain"        ? DigestReads::plain
                              : way == "overlapped" ? DigestReads::overlapped
                                                    : DigestReads::chosen;
    const auto begin = std::chrono::steady_clock::now();
    std::string hex = way == "memory" ? service::hub::memory_digest(bytes.data(), bytes.size())
                                      : service::hub::fd_digest(fd, read_size, reads);
    const auto end = std::chrono::steady_clock::now();
    ::close(fd);
    micros = std::chrono::duration_cast<std::chrono::microseconds>(end - begin).count();
    return hex;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: digest_bench FILE RUNS [READ_SIZE [WAY...]]\n");
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[2]));
    const long read_size = argc > 3 ? std::atol(argv[3]) : 0;
    std::vector<Way> ways;
    for (int i = 4; i < argc; ++i) {
        const std::string word = argv[i];
        const std::size_t colon = word.find(':');
        const std::string name = word.substr(0, colon);
        if (name != "chosen" && name != "plain" && name != "overlapped" && name != "memory") {
            std::fprintf(stderr, "digest_bench: no way called %s\n", argv[i]);
            return 2;
        }
        const long size = colon == std::string::npos ? 0 : std::atol(word.c_str() + colon + 1);
        ways.push_back({name, static_cast<std::size_t>(std::max(0L, size)), {}});
    }
    if (ways.empty()) ways.push_back({"chosen", 0, {}});
    std::vector<unsigned char> bytes;
    if (std::any_of(ways.begin(), ways.end(), [](const Way& w) { return w.name == "memory"; }))
        bytes = file_bytes(argv[1]);

    std::string hex;
    for (int i = 0; i < runs; ++i) {
        for (Way& way : ways) {
            long micros = 0;
            const std::string got = digest(way.name, argv[1],
                                           read_size > 0 ? static_cast<std::size_t>(read_size)
                                                         : service::limits::kDigestReadSize,
                                           bytes, micros);
            if (got.empty() || (!hex.empty() && got != hex)) {
                std::fprintf(stderr, "digest_bench: %s gave \"%s\"\n", way.name.c_str(),
                             got.c_str());
                return 1;
            }
            hex = got;
            way.times.push_back(micros);
        }
    }
    std::printf("%s", hex.c_str());
    for (Way& way : ways) {
        std::sort(way.times.begin(), way.times.end());
        std::printf(" %ld", way.times[way.times.size() / 2]);
    }
    std::printf("\n");
    return 0;
}
