// Microbenchmarks of the service's hot pure functions: the start body decoder, log intake (one
// line, and one read of the output reader) and the /logs body. No targets here: they show a
// regression without the whole machine.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "codec/start_body.hpp"
#include "hub/hub.hpp"
#include "hub/output_reader.hpp"

namespace {

using namespace service::hub;
using service::codec::decode_start_body;

// One hub for every benchmark, as the service has.
Hub& hub() {
    static auto* hub = new Hub(std::nullopt);
    return *hub;
}

// A start body of the usual shape, about 200 bytes.
constexpr std::string_view kStartBody =
    R"({"path": "/opt/core/bin/core", "arg": "",)"
    R"( "args": ["-d", "/var/lib/core/state/profiles/default", "-f",)"
    R"( "/var/lib/core/state/profiles/default/config.json", "-d", "/run/core"]})";

void DecodeStartBody(benchmark::State& state) {
    for (auto _ : state) {
        auto decoded = decode_start_body(kStartBody);
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kStartBody.size()));
}
BENCHMARK(DecodeStartBody);

// One line of a core's stderr into a full ring.
void LogMessage(benchmark::State& state) {
    const std::string line(static_cast<std::size_t>(state.range(0)), 'x');
    for (int i = 0; i < 200; ++i) hub().log_message(line);
    for (auto _ : state) hub().log_message(line);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LogMessage)->Arg(100)->Arg(200);

// What the output reader does with one full read of 100-byte lines: split it, the first line
// completing the previous read's last, and log the lines the ring keeps.
void ReadChunk(benchmark::State& state) {
    std::string chunk;
    std::int64_t per_read = 0;
    for (; chunk.size() + 100 <= kReaderReadSize; ++per_read) chunk += std::string(99, 'x') + "\n";
    // The start of the next read's first line.
    chunk += std::string(kReaderReadSize - chunk.size(), 'x');
    PartialLine partial;
    std::vector<std::string_view> lines;
    for (auto _ : state) {
        split_lines(chunk, partial, lines, service::limits::kLogEntries);
        hub().log_messages(lines);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * per_read);
}
BENCHMARK(ReadChunk);

void fill_ring() {
    const std::string line(200, 'x');
    for (std::size_t i = 0; i < 2 * service::limits::kLogEntries; ++i) hub().log_message(line);
}

// The body of GET /logs with a full ring of 200-byte entries and no change since the last one.
void LogsBodyUnchanged(benchmark::State& state) {
    fill_ring();
    for (auto _ : state) {
        auto body = hub().logs_body();
        benchmark::DoNotOptimize(body);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LogsBodyUnchanged);

// The same after every new line: the join is done again.
void LogsBodyAfterEachLine(benchmark::State& state) {
    fill_ring();
    const std::string line(200, 'y');
    for (auto _ : state) {
        hub().log_message(line);
        auto body = hub().logs_body();
        benchmark::DoNotOptimize(body);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LogsBodyAfterEachLine);

}  // namespace

BENCHMARK_MAIN();
