// Stop means stop: it cancels the starts that arrived before it, is answered whatever the starts
// in flight are stuck in, ends the core's whole process group; and a core starts clean.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "approved_core.hpp"
#include "support/process_info.hpp"
#include "support/stuck_mount.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The reply and log entry of a start that a later stop cancelled.
const std::string kCancelled = "not launched: a stop arrived after this start and cancelled it";

std::string start_body(const std::string& path) {
    return "{\"path\":\"" + path + "\"}";
}

// How long a POST /stop takes to be answered, and whether it was, empty.
struct Timed {
    Clock::duration took;
    bool answered_empty;
};

Timed timed_stop() {
    const auto began = Clock::now();
    const auto r = http1("POST", "/stop");
    return {Clock::now() - began, r && r->status == 200 && r->body.empty()};
}

class StopTest : public ApprovedCoreTest {
  protected:
    // A copy of the core grown to `bytes` (sparse: the kernel reads zeros, fast), which it still
    // runs as: a start of it digests for about a second.
    std::string grown_core(std::uintmax_t bytes) {
        const std::string large = dir_.file("large");
        fs::copy_file(core_, large);
        test_support::unpin_core_file(large);  // a copy may keep the flag (macOS)
        fs::resize_file(large, bytes);
        test_support::pin_core_file(large);
        return large;
    }
};

TEST_F(StopTest, AStopDuringALongDigestCancelsTheStartAndLeavesNothingRunning) {
    const std::string large = grown_core(std::uintmax_t{256} << 20);
    token_ = sha256_of(large);  // approved: only the stop keeps it from running
    serve();
    std::string reply;
    std::thread starting([&] { reply = http1("POST", "/start", start_body(large))->body; });
    // The service has the file open: the start is digesting.
    ASSERT_TRUE(eventually([&] { return test_support::holds_open(service_->pid(), large); }));
    const Timed stop = timed_stop();
    starting.join();

    EXPECT_TRUE(stop.answered_empty);
    EXPECT_EQ(reply, kCancelled);
    EXPECT_EQ(logs(), kCancelled + "\n");
    EXPECT_TRUE(starts().empty());
    EXPECT_TRUE(test_support::children_of(service_->pid()).empty());
    // A start that arrives after the stop is not touched by it.
    EXPECT_EQ(http1("POST", "/start", start_body(large))->body, "");
    EXPECT_TRUE(eventually([&] { return starts().size() == 1; }));
}

TEST_F(StopTest, StopIsAnsweredAtOnceWhileStartsAreStuckInAFileSystem) {
    const std::string mount_point = dir_.file("stuck");
    ASSERT_EQ(::mkdir(mount_point.c_str(), 0755), 0);
    std::string why;
    auto stuck = test_support::StuckMount::make(mount_point, why);
    if (!stuck) GTEST_SKIP() << why;
    serve();
    ASSERT_EQ(http1("POST", "/start", start_body(core_))->body, "");
    ASSERT_TRUE(eventually([&] { return starts().size() == 1; }));
    const pid_t core = starts()[0];

    // More stuck starts than the start pool has threads.
    constexpr int kStuck = 3;
    std::vector<std::thread> starting;
    // Names of their own: lookups of one name would wait for each other, not for the daemon.
    for (int i = 0; i < kStuck; ++i) {
        starting.emplace_back([&, i] {
            http1("POST", "/start", start_body(mount_point + "/core" + std::to_string(i)));
        });
    }
    const bool held = eventually([&] { return stuck->waiters(service_->pid()) >= 2; });
    const Timed stop = timed_stop();
    const bool core_ran_on = ::kill(core, 0) == 0;
    const auto ping = http1("GET", "/ping");
    stuck.reset();  // every lookup fails now, and the starts end
    for (auto& t : starting) t.join();

    ASSERT_TRUE(held) << "the starts never reached the file system";
    EXPECT_TRUE(stop.answered_empty);
    EXPECT_LT(stop.took, std::chrono::seconds(1));
    EXPECT_FALSE(core_ran_on);
    EXPECT_TRUE(ping && ping->body == token_);
    EXPECT_EQ(starts().size(), 1u);
}

TEST_F(StopTest, StopIsAnsweredAtOnceWhileManyClientsKeepLargeStartsInFlight) {
    // Not the approved digest: each start reads the whole gigabyte and is refused.
    const std::string large = dir_.file("large");
    fs::copy_file(core_, large);
    test_support::unpin_core_file(large);
    fs::resize_file(large, std::uintmax_t{1} << 30);
    test_support::pin_core_file(large);
    serve();
    ASSERT_EQ(http1("POST", "/start", start_body(core_))->body, "");
    ASSERT_TRUE(eventually([&] { return starts().size() == 1; }));

    constexpr int kClients = 16;
    std::atomic<bool> loading{true};
    std::atomic<int> sent{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&] {
            while (loading) {
                ++sent;
                const auto r = http1("POST", "/start", start_body(large));
                // A client refused for want of room tries again a moment later, as a polite one
                // would; the others keep a start in flight all the time.
                if (r && r->status == 503)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    }
    // Every client has a start out, and the pool is digesting: far more starts than it has
    // threads are in flight while the stops are timed.
    const bool loaded = eventually(
        [&] { return sent >= kClients && test_support::holds_open(service_->pid(), large); });
    std::vector<Timed> stops;
    for (int i = 0; i < 3 && loaded; ++i) stops.push_back(timed_stop());
    loading = false;
    for (auto& t : clients) t.join();

    ASSERT_TRUE(loaded);
    for (const Timed& stop : stops) {
        EXPECT_TRUE(stop.answered_empty);
        EXPECT_LT(stop.took, std::chrono::seconds(1));
    }
    EXPECT_EQ(::kill(starts()[0], 0), -1) << "the core runs on";
}

// What ends a running core: each must take every process of its group with it.
struct Ending {
    const char* name;
    void (*end)(Service& service, const std::string& core);
};

void PrintTo(const Ending& ending, std::ostream* out) {
    *out << ending.name;
}

class GroupEnding : public StopTest, public testing::WithParamInterface<Ending> {};

TEST_P(GroupEnding, AForkingCoreLeavesNoProcessOfItsGroup) {
    // The core forks a child that keeps its standard error and runs for a minute.
    Service::Options options;
    options.env = {{"CORE_BACKGROUND_MS", "60000"}};
    serve(options);
    ASSERT_EQ(http1("POST", "/start", start_body(core_))->body, "");
    ASSERT_TRUE(eventually([&] { return starts().size() == 1; }));
    const pid_t core = starts()[0];
    ASSERT_TRUE(eventually([&] { return test_support::group_members(core).size() == 2; }));
    const std::vector<pid_t> group = test_support::group_members(core);

    GetParam().end(*service_, core_);
    EXPECT_TRUE(eventually([&] { return test_support::group_members(core).empty(); }))
        << test_support::group_members(core).size() << " left";
    for (pid_t pid : group) EXPECT_EQ(::kill(pid, 0), -1) << pid << " runs on";
}

INSTANTIATE_TEST_SUITE_P(
    Endings, GroupEnding,
    testing::Values(Ending{"Stop", [](Service&, const std::string&) { http1("POST", "/stop"); }},
                    Ending{"NewStart",
                           [](Service&, const std::string& core) {
                               http1("POST", "/start", start_body(core));
                           }},
                    Ending{"ServiceTerminated",
                           [](Service& service, const std::string&) {
                               ::kill(service.pid(), SIGTERM);
                               const auto status = service.wait_exit();
                               EXPECT_TRUE(status && WIFSIGNALED(*status) &&
                                           WTERMSIG(*status) == SIGTERM);
                           }}),
    [](const testing::TestParamInfo<Ending>& ending) { return std::string(ending.param.name); });

// Linux names a process run from a descriptor after that descriptor's file from 6.14 on.
bool names_processes_after_their_file() {
#if defined(__APPLE__)
    return true;
#else
    utsname system{};
    int major = 0, minor = 0;
    return ::uname(&system) == 0 && std::sscanf(system.release, "%d.%d", &major, &minor) == 2 &&
           (major > 6 || (major == 6 && minor >= 14));
#endif
}

TEST_F(StopTest, TheCoreStartsWithTheServicesGivenLimitsAndDefaultSignals) {
    rlimit nofile{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &nofile), 0);
    constexpr rlim_t kLowSoft = 200;
    if (nofile.rlim_max <= kLowSoft) GTEST_SKIP() << "the hard limit leaves no room to raise";
    const std::string state = dir_.file("state");
    Service::Options options;
    options.env = {{"CORE_STATE", state}};
    options.soft_descriptor_limit = kLowSoft;
    options.ignored_signals = {SIGINT, SIGQUIT, SIGHUP};
    serve(options);
    ASSERT_EQ(http1("POST", "/start", start_body(core_))->body, "");
    ASSERT_TRUE(eventually([&] { return fs::exists(state); }));

    const std::string hard =
        nofile.rlim_max == RLIM_INFINITY ? "inf" : std::to_string(nofile.rlim_max);
    EXPECT_EQ(read_file(state), "nofile 200 " + hard + "\nignored\nblocked\n");
    const pid_t core = starts().at(0);
    if (names_processes_after_their_file()) {
        EXPECT_EQ(test_support::process_name(core), "core");
    }
}

TEST(UnlimitedDescriptors, TheServiceListensWithinSecondsAtTheHighestLimit) {
    // The highest soft limit the system allows: RLIM_INFINITY where it may be (macOS), else the
    // hard limit, which a root process may raise to the kernel's ceiling.
    rlimit nofile{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &nofile), 0);
    Service::Options options;
    options.wait_until_listening = false;
    options.soft_descriptor_limit = nofile.rlim_max;
    const auto began = Clock::now();
    Service service(options);
    EXPECT_TRUE(eventually([] { return http1("GET", "/ping").has_value(); }, 5s));
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(5));
}

}  // namespace
}  // namespace e2e
