// Load and fault tests against the real service: many idle connections, running out of
// descriptors, hostile clients, and a storm of starts and stops while cores die at random.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "support.hpp"
#include "support/core_records.hpp"
#include "support/process_info.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Lets this process (and the service it forks) hold a few thousand descriptors.
void raise_descriptor_limit() {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 8192);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

bool ping_ok() {
    const auto r = http1("GET", "/ping");
    return r && r->status == 200;
}

TEST(Load, ThousandIdleConnectionsWhilePingAnswers) {
    raise_descriptor_limit();
    Service service;
    std::vector<std::unique_ptr<Connection>> idle;
    for (int i = 0; i < 1000; ++i) {
        idle.push_back(std::make_unique<Connection>());
        ASSERT_TRUE(idle.back()->ok()) << i;
        if (i % 2) idle.back()->send("GET /pi");  // half a request line, then silence
    }
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(ping_ok());
        EXPECT_EQ(h2("GET", "/ping", "", {})->status, 200u);
    }
    // The first of them is still served.
    idle.front()->send("GET /ping HTTP/1.1\r\nhost: localhost\r\n\r\n");
    const auto r = idle.front()->read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200u);
}

TEST(Fault, OutOfDescriptorsTheLongestWaitingMakeRoom) {
    // The service raises its soft limit to the hard one: both are lowered for it.
    Service::Options options;
    options.descriptor_limit = 64;
    Service service(options);
    // A request whose body is half sent waits for its client like a silent connection does.
    const std::string body = "{\"path\":\"/nonexistent\"}";
    Connection half;
    half.send(start_head(body.size()) + body.substr(0, 4));
    ASSERT_TRUE(ping_ok());
    // More waiting connections than descriptors: silent ones, and ones with half a request line.
    std::vector<std::unique_ptr<Connection>> idle;
    for (int i = 0; i < 100; ++i) {
        idle.push_back(std::make_unique<Connection>());
        if (i % 2) idle.back()->send("GET /pi");
    }
    // Every new client is served: the connections waiting longest make room for it.
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(eventually(ping_ok, 5s));
        const auto r = h2("GET", "/ping", "", {});
        EXPECT_TRUE(r && r->status == 200u);
    }
    EXPECT_TRUE(half.closed_by_peer(5s)) << "the half-sent body is still held";
    EXPECT_TRUE(idle.front()->closed_by_peer(5s)) << "the oldest idle connection is still open";
    EXPECT_FALSE(service.wait_exit(0ms)) << "the service ended";
}

TEST(Fault, HostileClientsLeaveMemoryAtItsBaseline) {
    Service service;
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(ping_ok());
    const std::size_t baseline = test_support::resident_kib(service.pid());

    for (int i = 0; i < 100; ++i) {
        Connection vanishing;
        vanishing.send(http1_request("POST", "/start", {"content-length: 50"}, "{\"pa"));
        Connection impatient;
        impatient.send("GET /logs HTTP/1.1\r\n\r\n");
    }
    {
        Connection long_line;
        long_line.send("GET /" + std::string(1 << 20, 'a') + " HTTP/1.1\r\n\r\n");
        const auto r = long_line.read_response();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 431u);
    }
    {
        // 100 MiB announced, then sent: refused at the bound, never buffered.
        Connection big;
        big.send(http1_request("POST", "/start", {"content-length: 104857600"}));
        const auto r = big.read_response();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 413u);
        EXPECT_EQ(r->body, "Request body too large");
    }
    {
        Connection chunked;
        chunked.send(http1_request("POST", "/start", {"transfer-encoding: chunked"}));
        const std::string chunk = "100000\r\n" + std::string(1 << 20, ' ') + "\r\n";
        for (int i = 0; i < 100; ++i) chunked.send(chunk);  // stops mattering once refused
        const auto r = chunked.read_response();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 413u);
    }
    {
        // HTTP/2 streams opened and reset in a fast loop.
        Connection c;
        std::string bytes = http2::client_start();
        const std::string head = http2::request_block("GET", "/ping");
        for (uint32_t stream = 1; stream < 2000; stream += 2)
            bytes += http2::frame(http2::kHeaders, http2::kEndHeaders | http2::kEndStream, stream,
                                  head) +
                     http2::reset(stream);
        c.send(bytes);
        c.shutdown_write();
        EXPECT_TRUE(c.closed_by_peer());
    }
    ASSERT_TRUE(ping_ok());
    // Sanitizers hold freed memory in quarantine or shadow; buffering the 100 MiB would still show.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr std::size_t kSlackKib = 64 * 1024;
#else
    constexpr std::size_t kSlackKib = 8 * 1024;
#endif
    EXPECT_TRUE(eventually([&] {
        return test_support::resident_kib(service.pid()) < baseline + kSlackKib;
    })) << "baseline "
        << baseline << " KiB, now " << test_support::resident_kib(service.pid()) << " KiB";
}

TEST(Storm, ConcurrentStartsAndStopsWhileCoresDie) {
    TempDir dir;
    const std::string core = dir.file("core");
    test_support::copy_core(TEST_CORE_PATH, core);
    Service::Options options;
    options.env = {{"TOKEN", sha256_of(core)},
                   {"CORE_STARTS", dir.file("starts")},
                   {"CORE_STDERR", "line one\\nline two\\n"}};
    Service service(options);
    ASSERT_TRUE(ping_ok());
    const std::size_t fd_baseline = test_support::descriptor_count(service.pid());
    auto starts = [&] { return test_support::starts(dir.file("starts")); };

    std::atomic<bool> storming{true};
    std::atomic<std::size_t> most_entries{0};
    std::thread killer([&] {
        std::mt19937 random(7);
        while (storming) {
            const auto pids = starts();
            if (!pids.empty()) ::kill(pids[random() % pids.size()], SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 50));
        }
    });
    std::thread watcher([&] {
        while (storming) {
            const std::string logs = http1("GET", "/logs")->body;
            std::size_t entries = 0;
            for (std::size_t at = 0; (at = logs.find('\n', at)) != std::string::npos; at += 2)
                ++entries;  // each entry ends in "\n" and the next begins after one more
            most_entries = std::max<std::size_t>(most_entries, entries);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const std::string body = "{\"path\":\"" + core + "\",\"args\":[\"-d\",\"x\"]}";
    std::vector<std::thread> clients;
    std::atomic<int> rounds{0}, launched{0};
    for (int c = 0; c < 4; ++c) {
        clients.emplace_back([&, c] {
            std::mt19937 random(c);
            while (rounds.fetch_add(1) < 200) {
                const bool use_h2 = random() % 2;
                const char* target = random() % 3 ? "/start" : "/stop";
                const std::string payload = std::string(target) == "/start" ? body : "";
                const auto r =
                    use_h2 ? h2("POST", target, payload, {}) : http1("POST", target, payload, {});
                EXPECT_TRUE(r && r->status == 200);
                if (r && !payload.empty() && r->body.empty()) ++launched;
            }
        });
    }
    for (auto& client : clients) client.join();
    EXPECT_EQ(http1("POST", "/stop", "", {})->body, "");
    storming = false;
    killer.join();
    watcher.join();

    EXPECT_GT(launched.load(), 10);
    // Every core is a child of the service: none may be left, running or zombie. (A core killed
    // before it got to record itself is covered by this too.)
    EXPECT_TRUE(test_support::children_of(service.pid()).empty())
        << "a child was left, zombie or not";
    for (pid_t pid : starts()) EXPECT_NE(::kill(pid, 0), 0) << "core " << pid << " still runs";
    // The baseline may still count the closing connection of the ping before it.
    EXPECT_TRUE(eventually([&] {
        return test_support::descriptor_count(service.pid()) <= fd_baseline;
    })) << test_support::descriptor_count(service.pid())
        << " descriptors, baseline " << fd_baseline;
    EXPECT_LE(most_entries.load(), 100u);
    EXPECT_TRUE(ping_ok());
}

}  // namespace
}  // namespace e2e
