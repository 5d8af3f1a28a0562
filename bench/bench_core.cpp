// The core the benchmarks launch: writes numbered lines to stderr as fast as it can, then sleeps
// until killed (or exits), as its one argument says.
//
//   bench_core COUNT:LENGTH[:exit]   COUNT lines, each the line number padded with '.' to LENGTH
//                                    bytes, then LF; then sleep, or exit with ":exit"
//   bench_core endless:SECONDS       a progress bar redrawn with CR and never an LF, as fast as it
//                                    can for SECONDS seconds; then sleep
//   bench_core ticking:LENGTH:MS     100 lines as COUNT:LENGTH writes them (a full log), then one
//                                    more, numbered on, every MS milliseconds until killed
//   bench_core                       sleep at once
//
// The service hands a core a single argument, so everything is in that one word. Line numbers
// start at 1, so a reader can tell the last line by its number.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/write_all.hpp"

namespace {

using test_support::write_all;

// Fills whole lines into a 64 KiB chunk and writes it: the producer must never be the bottleneck
// of an intake benchmark.
bool write_lines(long count, std::size_t length) {
    const std::size_t line_size = length + 1;
    const std::size_t per_chunk = std::max<std::size_t>(1, (64 * 1024) / line_size);
    std::vector<char> chunk(per_chunk * line_size, '.');
    for (std::size_t i = 0; i < per_chunk; ++i) chunk[i * line_size + length] = '\n';
    std::size_t used = 0;
    for (long number = 1; number <= count; ++number) {
        char* line = chunk.data() + used * line_size;
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(end - digits), length);
        std::memcpy(line, digits, n);
        // The previous number written here may have been longer.
        std::memset(line + n, '.', std::min<std::size_t>(length - n, 24));
        if (++used == per_chunk) {
            if (!write_all(2, chunk.data(), used * line_size)) return false;
            used = 0;
        }
    }
    return write_all(2, chunk.data(), used * line_size);
}

// One line that never ends, for `seconds`: the bar's frames in 64 KiB writes.
bool write_endless(long seconds) {
    const std::string_view frame = "\r 42% [=========>          ] 1234/2938 MiB";
    std::string chunk;
    while (chunk.size() + frame.size() <= 64 * 1024) chunk += frame;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (!write_all(2, chunk.data(), chunk.size())) return false;
    }
    return true;
}

// A full log that never stops changing: the first 100 lines at once, then one every `interval`.
bool write_ticking(std::size_t length, std::chrono::milliseconds interval) {
    if (!write_lines(100, length)) return false;
    std::string line;
    for (long number = 101;; ++number) {
        std::this_thread::sleep_for(interval);
        line = std::to_string(number);
        line.resize(length, '.');
        line += '\n';
        if (!write_all(2, line.data(), line.size())) return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool exit_after = false;
    if (argc > 1 && std::string_view(argv[1]).substr(0, 8) == "endless:") {
        if (!write_endless(std::strtol(argv[1] + 8, nullptr, 10))) return 1;
    } else if (argc > 1 && std::string_view(argv[1]).substr(0, 8) == "ticking:") {
        char* rest = nullptr;
        const long length = std::strtol(argv[1] + 8, &rest, 10);
        if (length < 1 || *rest != ':') return 2;
        return write_ticking(static_cast<std::size_t>(length),
                             std::chrono::milliseconds(std::strtol(rest + 1, nullptr, 10)))
                   ? 0
                   : 1;
    } else if (argc > 1 && *argv[1] != '\0') {
        const std::string_view word = argv[1];
        const auto first = word.find(':');
        if (first == std::string_view::npos) return 2;
        const long count = std::strtol(argv[1], nullptr, 10);
        const long length = std::strtol(argv[1] + first + 1, nullptr, 10);
        if (count < 0 || length < 1) return 2;
        exit_after = word.substr(word.size() >= 5 ? word.size() - 5 : 0) == ":exit";
        if (!write_lines(count, static_cast<std::size_t>(length))) return 1;
    }
    if (exit_after) return 0;
    for (;;) ::pause();
}
