// Microbenchmarks of the service's hot pure functions: the start body decoder, log intake (one
// line, and one read of the output reader), the /logs body, the search of macOS's TCP table
// for a client's socket; and what a launch costs before its digest, opening and judging the file.
// No targets here: they show a regression without the whole machine.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/start_body.hpp"
#include "hub/approval.hpp"
#include "hub/file_trust.hpp"
#include "hub/log_ring.hpp"
#include "hub/output_reader.hpp"
#include "os/tcp_table.hpp"
#include "os/xnu_tcp_table.hpp"

namespace {

using namespace service::hub;
using service::codec::decode_start_body;

// One log ring for every benchmark, as the service has.
LogRing& ring() {
    static LogRing ring;
    return ring;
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
    for (int i = 0; i < 200; ++i) ring().add(line);
    for (auto _ : state) ring().add(line);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LogMessage)->Arg(100)->Arg(200);

// What the output reader does with one full read of 100-byte lines: split it, the first line
// completing the previous read's last, and log the entries the ring keeps.
void ReadChunk(benchmark::State& state) {
    std::string chunk;
    std::int64_t per_read = 0;
    for (; chunk.size() + 100 <= service::limits::kReaderReadSize; ++per_read)
        chunk += std::string(99, 'x') + "\n";
    // The start of the next read's first line.
    chunk += std::string(service::limits::kReaderReadSize - chunk.size(), 'x');
    EntrySplitter splitter;
    const EntrySplitter::Emit emit = [](std::span<const std::string_view> entries) {
        ring().add_all(entries);
    };
    for (auto _ : state) splitter.feed(chunk, emit);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * per_read);
}
BENCHMARK(ReadChunk);

void fill_ring() {
    const std::string line(200, 'x');
    for (std::size_t i = 0; i < 2 * service::limits::kLogEntries; ++i) ring().add(line);
}

// The body of GET /logs with a full ring of 200-byte entries and no change since the last one.
void LogsBodyUnchanged(benchmark::State& state) {
    fill_ring();
    for (auto _ : state) {
        auto body = ring().body();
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
        ring().add(line);
        auto body = ring().body();
        benchmark::DoNotOptimize(body);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LogsBodyAfterEachLine);

// What one macOS client-user lookup decodes: a TCP table of N connections (both ends of N/2
// loopback connections) with the client's socket last, as the kernel returns it.
void FindClientSocket(benchmark::State& state) {
    namespace xnu = service::os::xnu;
    const auto records = static_cast<std::size_t>(state.range(0));
    sockaddr_in client{}, server{};
    client.sin_port = htons(50000);
    server.sin_port = htons(47890);
    client.sin_addr.s_addr = server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const service::os::ConnectionEnds ends{client, server};

    const xnu::xinpgen bounds{sizeof(xnu::xinpgen), static_cast<std::uint32_t>(records), 1, 1};
    std::vector<std::byte> table(2 * sizeof bounds + records * sizeof(xnu::xtcpcb64));
    std::memcpy(table.data(), &bounds, sizeof bounds);
    for (std::size_t i = 0; i < records; ++i) {
        xnu::xtcpcb64 r{};
        r.xt_len = sizeof r;
        r.xt_inpcb.inp_vflag = xnu::kInpIpv4;
        const auto port = static_cast<std::uint16_t>(i == records - 1 ? 50000 : 10000 + i / 2);
        r.xt_inpcb.inp_lport = i % 2 == 0 ? htons(47890) : htons(port);
        r.xt_inpcb.inp_fport = i % 2 == 0 ? htons(port) : htons(47890);
        r.xt_inpcb.inp_dependladdr.inp46.ia46_addr4 = client.sin_addr.s_addr;
        r.xt_inpcb.inp_dependfaddr.inp46.ia46_addr4 = server.sin_addr.s_addr;
        r.t_state = xnu::kTcpsEstablished;
        std::memcpy(table.data() + sizeof bounds + i * sizeof r, &r, sizeof r);
    }
    std::memcpy(table.data() + table.size() - sizeof bounds, &bounds, sizeof bounds);

    service::os::TableLookup lookup;
    for (auto _ : state) {
        lookup = service::os::find_client_socket(table, ends);
        benchmark::DoNotOptimize(lookup);
    }
    if (lookup.outcome != service::os::TableLookup::Outcome::found)
        state.SkipWithError("the client's socket was not found");
    state.counters["records"] = static_cast<double>(lookup.records);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * lookup.records));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * table.size()));
}
BENCHMARK(FindClientSocket)->Arg(100)->Arg(1000)->Arg(10000);

// A program-sized file (8 MiB, 0755, the benchmark's owner) in /var, which only root may change
// (the launch check refuses the temporary directory, where anyone may add names), removed
// at exit.
class ScratchProgram {
  public:
    ScratchProgram() {
        const int fd = ::mkstemp(path_.data());
        if (fd < 0) return;
        if (::ftruncate(fd, 8 << 20) != 0 || ::fchmod(fd, 0755) != 0) ::unlink(path_.c_str());
        ::close(fd);
    }
    ~ScratchProgram() { ::unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

  private:
    std::string path_ = "/var/corehelper-bench-XXXXXX";
};

const std::string& scratch_program() {
    static const ScratchProgram program;
    return program.path();
}

// Each launch opens the file as the service does: looked at before it is opened for reading, its
// facts read from the descriptor, held against writers, then judged; the digest comes after.
void OpenAndJudgeExecutable(benchmark::State& state) {
    const std::string& path = scratch_program();
    for (auto _ : state) {
        auto opened = open_executable(path);
        const auto* exe = std::get_if<Executable>(&opened);
        if (exe == nullptr) {
            state.SkipWithError("the file did not open");
            break;
        }
        benchmark::DoNotOptimize(exe->readable_by_anyone);
    }
}
BENCHMARK(OpenAndJudgeExecutable);

// What opening the file cost before: one open for reading and its close.
void OpenReadOnly(benchmark::State& state) {
    const std::string& path = scratch_program();
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) {
            state.SkipWithError("the file did not open");
            break;
        }
        ::close(fd);
    }
}
BENCHMARK(OpenReadOnly);

}  // namespace

BENCHMARK_MAIN();
