// The supervisor at work behind real starts: relaunch, give-up, a changed executable at relaunch,
// and a stop that lands mid-relaunch; and the give-up notice against the budget it reports.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <thread>

#include "hub/file_trust.hpp"
#include "hub/hub.hpp"
#include "hub_fixture.hpp"
#include "limits/limits.hpp"
#include "support/refusal_texts.hpp"

namespace service::hub {
namespace {

using namespace std::chrono_literals;
using hub_test::HubTest;

constexpr char kRelaunched[] = "[supervisor] core 异常退出, 已自动重启";
constexpr char kFailed[] = "[supervisor] core 重启失败: ";
constexpr char kGaveUp[] =
    "[supervisor] core 60s 内已崩溃重启 3 次, 放弃自动重启 (检查配置/系统环境)";

// The give-up notice names the budget the supervisor enforces.
TEST(GiveUpNotice, NamesTheRelaunchWindowAndCountOfTheBudget) {
    const std::string_view notice = kGaveUp;
    const std::string window = " " + std::to_string(limits::kRelaunchWindow.count()) + "s 内";
    const std::string count = "重启 " + std::to_string(limits::kRelaunches) + " 次";
    EXPECT_NE(notice.find(window), std::string_view::npos) << notice;
    EXPECT_NE(notice.find(count), std::string_view::npos) << notice;
}

// ---- Supervising real cores ---------------------------------------------------------------------

using SupervisorTest = HubTest;

TEST_F(SupervisorTest, RelaunchesACoreKilledFromOutside) {
    ASSERT_EQ(start({core_, "", std::nullopt}), "");
    const pid_t first = wait_for_launch(1);
    ASSERT_EQ(::kill(first, SIGKILL), 0);

    ASSERT_TRUE(hub_test::eventually([&] { return logged(kRelaunched); }));
    const pid_t second = wait_for_launch(2);
    EXPECT_EQ(current_pid(), second);
    EXPECT_TRUE(hub_test::process_gone(first));
    EXPECT_EQ(restart_count(), 1u);
    EXPECT_EQ(log_entries(), std::vector<std::string>{std::string(kRelaunched) + "\n"});
}

TEST_F(SupervisorTest, GivesUpOnASpentBudgetAndTheNextStartBringsAFreshOne) {
    ::setenv("CORE_EXIT_MS", "0", 1);
    ASSERT_EQ(start({core_, "", std::nullopt}), "");
    // Three relaunches just now: the core's end, seen a second from now, must not be relaunched.
    peer().spend_restarts(3);
    ASSERT_TRUE(hub_test::eventually([&] { return logged(kGaveUp) && !current_pid(); }));
    EXPECT_EQ(launches().size(), 1u);

    ASSERT_EQ(start({core_, "", std::nullopt}), "");
    ::unsetenv("CORE_EXIT_MS");  // the relaunched core stays up
    ASSERT_TRUE(hub_test::eventually([&] { return logged(kRelaunched); }));
    wait_for_launch(3);
    EXPECT_EQ(restart_count(), 1u);
}

// A change to the executable between the start and the relaunch.
struct FileChange {
    const char* name;
    void (*change)(const std::string& core, const std::string& scratch);
    std::string (*notice)(const std::string& core, const std::string& token);
};

void PrintTo(const FileChange& c, std::ostream* out) {
    *out << c.name;
}

class RelaunchRefused : public HubTest, public ::testing::WithParamInterface<FileChange> {};

TEST_P(RelaunchRefused, LogsOneFailureNoticeAndRunsNothing) {
    const FileChange& c = GetParam();
    ::setenv("CORE_EXIT_MS", "0", 1);
    ASSERT_EQ(start({core_, "", std::nullopt}), "");
    c.change(core_, dir_.file("scratch"));
    const std::string notice = c.notice(core_, token_);

    ASSERT_TRUE(hub_test::eventually([&] { return logged(notice); })) << notice;
    EXPECT_EQ(log_entries().size(), 1u);
    EXPECT_EQ(launches().size(), 1u);
    // The ended core stays recorded, seen but not reaped, so that its group's id cannot pass to
    // another process before a stop has signalled that group; the stop reaps it.
    const auto ended = current_pid();
    ASSERT_TRUE(ended);
    siginfo_t seen{};
    EXPECT_EQ(::waitid(P_PID, static_cast<id_t>(*ended), &seen, WEXITED | WNOHANG | WNOWAIT), 0);
    EXPECT_EQ(seen.si_pid, *ended);
    EXPECT_EQ(stop_handler(), "");
    EXPECT_FALSE(current_pid());
    errno = 0;
    EXPECT_EQ(::waitpid(*ended, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, RelaunchRefused,
    ::testing::Values(FileChange{"ExecutableRemoved",
                                 [](const std::string& core, const std::string&) {
                                     test_support::unpin_core_file(core);
                                     ::unlink(core.c_str());
                                 },
                                 [](const std::string&, const std::string&) {
                                     return kFailed + hub_test::os_error(ENOENT);
                                 }},
                      FileChange{"ExecutableReplaced",
                                 [](const std::string& core, const std::string& scratch) {
                                     // Same behaviour, other digest: it would run if it were
                                     // launched.
                                     hub_test::copy_test_core(scratch, 0755, "\n");
                                     test_support::unpin_core_file(core);
                                     ::rename(scratch.c_str(), core.c_str());
                                 },
                                 [](const std::string& core, const std::string& token) {
                                     return kFailed +
                                            hub_test::refusal(hub_test::digest_of(core), token);
                                 }},
                      // The same bytes, but now another user could change them before a launch.
                      FileChange{"ExecutableMadeGroupWritable",
                                 [](const std::string& core, const std::string&) {
                                     test_support::unpin_core_file(core);
                                     ::chmod(core.c_str(), 0775);
                                 },
                                 [](const std::string&, const std::string&) {
                                     return kFailed + test_support::verdict_text(
                                                          FileVerdict::writable_by_others);
                                 }}),
    hub_test::case_name<FileChange>);

TEST_F(SupervisorTest, StopDuringARelaunchLeavesNothingRunning) {
    // A sanitizer starts a thread of its own with the first thread: let that happen before
    // counting.
    std::thread([] {}).join();
    const int threads_before = hub_test::thread_count();
    ::setenv("CORE_EXIT_MS", "0", 1);
    ASSERT_EQ(start({core_, "", std::nullopt}), "");
    {
        // The supervisor stops between its budget and its launch.
        const auto held = peer().hold_relaunch();
        ::unsetenv("CORE_EXIT_MS");  // so the relaunched core would run until killed
        ASSERT_TRUE(hub_test::eventually([&] { return restart_count() == 1; }));
        EXPECT_EQ(peer().stop_inner(), "");
    }
    // The supervisor launches, finds itself retired, kills and reaps its core and ends; the core's
    // reader ends with the core. The relaunched core may die before it can record its start, so
    // the proof is that no thread beyond those before the start and no child process, not even a
    // zombie, is left.
    ASSERT_TRUE(hub_test::eventually([&] { return hub_test::thread_count() == threads_before; }));
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_FALSE(current_pid());
    EXPECT_EQ(log_entries(), std::vector<std::string>{});
}

}  // namespace
}  // namespace service::hub
