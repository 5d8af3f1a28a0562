// The start operation's outcomes and the hub state each leaves, and stop with and without a core.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <functional>
#include <thread>

#include "hub_fixture.hpp"
#include "support/process_info.hpp"

namespace service::hub {
namespace {

using hub_test::HubTest;

// ---- Stop ---------------------------------------------------------------------------------------

using StopTest = HubTest;

// Each stop adds one to the run epoch, even with no core to end: two stops here take it from 0 to
// 1 to 2. The empty string is the reply for success.
TEST_F(StopTest, WithNothingRunningOnlyAdvancesTheEpoch) {
    EXPECT_EQ(stop_handler(), "");
    EXPECT_EQ(run_epoch(), 1u);
    EXPECT_EQ(stop_handler(), "");
    EXPECT_EQ(run_epoch(), 2u);
    EXPECT_FALSE(current_pid());
    EXPECT_FALSE(last_params());
}

// The process check comes straight after stop_handler() returns, with no polling, so the stop must
// have waited for the kill and reaped the core itself.
TEST_F(StopTest, KillsAndReapsTheCoreBeforeReturning) {
    const StartParams params{core_, "", std::nullopt};
    ASSERT_EQ(start(params), "");
    const auto pid = current_pid();
    // An ASSERT, not an EXPECT: the dereference of pid below needs a value.
    ASSERT_TRUE(pid);

    EXPECT_EQ(stop_handler(), "");
    EXPECT_TRUE(hub_test::process_gone(*pid));
    EXPECT_FALSE(current_pid());
    // A stop clears the recorded pid but keeps the parameters of the last launch.
    EXPECT_EQ(last_params(), params);
    // The start took the epoch from 0 to 2 and the stop added one, hence 3.
    EXPECT_EQ(run_epoch(), 3u);
}

// What counts is the order of the places taken with arrive(), not the order in which the
// operations run. A stop cancels a start whose place is older than its own and leaves a newer one
// alone.
TEST_F(StopTest, CancelsTheStartsThatArrivedBeforeItAndNoLaterOne) {
    const std::string cancelled = "not launched: a stop arrived after this start and cancelled it";
    const StartParams params{core_, "", std::nullopt};
    // A start that took its place, then waited (digesting, queued) while a stop came and went.
    const Arrival earlier = hub().arrive();
    EXPECT_EQ(stop_handler(), "");
    // The start runs after the stop has finished, yet holds the older place, so it must reply with
    // the cancellation text. That text is also logged with an LF, and nothing is launched or
    // recorded.
    EXPECT_EQ(hub().start(params, {}, earlier), cancelled);
    EXPECT_EQ(log_entries(), std::vector<std::string>{cancelled + "\n"});
    EXPECT_FALSE(current_pid());
    EXPECT_FALSE(last_params());
    EXPECT_TRUE(launches().empty());

    // One that arrived after the stop launches, even when the stop's turn comes after its own.
    const Arrival stop_place = hub().arrive();
    // Taken after stop_place, so this start is newer than the stop and must launch.
    const Arrival later = hub().arrive();
    EXPECT_EQ(hub().stop_handler({}, stop_place), "");
    EXPECT_EQ(hub().start(params, {}, later), "");
    EXPECT_TRUE(current_pid());
}

// ---- The hub's end ------------------------------------------------------------------------------

TEST_F(HubTest, EndingTheHubStopsItsCoreAndSupervisorAndLeavesTheReaderItsRing) {
    // A sanitizer starts a thread of its own with the first thread: let that happen before
    // counting.
    std::thread([] {}).join();
    // The baseline for the last check: once the hub is gone, the process must be back to exactly
    // this many threads.
    const int threads_before = hub_test::thread_count();
    // The core's heir keeps its standard error open; it is of the core's process group, and ends
    // with it.
    ::setenv("CORE_BACKGROUND_MS", "60000", 1);
    ::setenv("CORE_BACKGROUND_STDERR", "after the hub\n", 1);
    ::setenv("CORE_STDERR", "heir started\n", 1);
    ASSERT_EQ(start({core_, "", std::nullopt}), "");
    const auto pid = current_pid();
    ASSERT_TRUE(pid);
    // Proof that the core is up and that its standard error reaches the log, before the hub is
    // ended.
    ASSERT_TRUE(hub_test::eventually([&] { return logged("heir started"); }));

    // The group must hold both the core and its heir before the reset; otherwise an empty group
    // afterwards would prove nothing about the heir.
    ASSERT_TRUE(
        hub_test::eventually([&] { return test_support::group_members(*pid).size() == 2; }));

    // Destroys the hub while its core is running. The next line checks the core at once, so the
    // destructor must have reaped it; the rest of the group is only polled for.
    hub_.reset();
    EXPECT_TRUE(hub_test::process_gone(*pid));
    EXPECT_TRUE(hub_test::eventually([&] { return test_support::group_members(*pid).empty(); }));
    // Cleared so that the ECHILD below can only come from this waitpid. A result of -1 with ECHILD
    // means this process has no child at all, whereas 0 would mean that one still runs.
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    // The supervisor was joined; the reader ends with the heir.
    EXPECT_TRUE(hub_test::eventually([&] { return hub_test::thread_count() == threads_before; }));
}

// ---- Start outcomes -----------------------------------------------------------------------------

enum class Outcome { refused, launch_failed, launched };

// What a case may use to build its request and its expected reply.
struct Scene {
    std::string core;
    // A reference to the fixture's directory, so a Scene must not outlive the test that built it.
    const hub_test::TempDir& dir;
    std::string token;
};

// One row of the table. The test calls request first and reply afterwards, so a reply may read
// files that the request made, as OtherFile does for its digest.
struct StartCase {
    const char* name;
    std::function<StartParams(const Scene&)> request;  // may also prepare files
    // The exact reply expected from start(). For launch_failed it is also the expected log entry,
    // with an LF added.
    std::function<std::string(const Scene&)> reply;
    Outcome outcome;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in messages instead
// of the bytes of the struct.
void PrintTo(const StartCase& c, std::ostream* out) {
    *out << c.name;
}

class StartOutcome : public HubTest, public ::testing::WithParamInterface<StartCase> {};

// Every case runs while an earlier start's core is up, so "unchanged" and "replaced" both show.
TEST_P(StartOutcome, RepliesAndLeavesTheHubStateOfItsOutcome) {
    const StartCase& c = GetParam();
    // The argument "previous" sets these parameters apart from each row's request, so
    // last_params() shows which of the two starts is recorded.
    const StartParams previous{core_, "previous", std::nullopt};
    ASSERT_EQ(start(previous), "");
    const auto previous_pid = current_pid();
    ASSERT_TRUE(previous_pid);
    // Makes the restart count 1, so that a count left alone (1) differs from one that was reset
    // (0).
    peer().spend_restarts(1);
    const std::size_t logs_before = log_entries().size();
    ::setenv("CORE_REPORT", dir_.file("report").c_str(), 1);

    const Scene scene{core_, dir_, token_};
    // Runs before start() because it may create the file that the request names.
    const StartParams request = c.request(scene);
    EXPECT_EQ(start(request), c.reply(scene));

    const std::vector<std::string> logs = log_entries();
    // The previous start left the epoch at 2. A refusal leaves it at 2, a failed launch makes it 3
    // and a launch makes it 4: one step for ending the old core and one more for the new one.
    switch (c.outcome) {
        case Outcome::refused:
            // A refusal comes before anything is touched: same core, same parameters, same restart
            // count and no log entry.
            EXPECT_EQ(current_pid(), previous_pid);
            EXPECT_FALSE(hub_test::process_gone(*previous_pid));
            EXPECT_EQ(last_params(), previous);
            EXPECT_EQ(restart_count(), 1u);
            EXPECT_EQ(run_epoch(), 2u);
            EXPECT_EQ(logs.size(), logs_before);
            break;
        case Outcome::launch_failed:
            // By the time a launch fails the previous core has already been ended, so no core is
            // left. The parameters still describe the last start that succeeded.
            EXPECT_FALSE(current_pid());
            EXPECT_TRUE(hub_test::process_gone(*previous_pid));
            EXPECT_EQ(last_params(), previous);
            EXPECT_EQ(restart_count(), 0u);
            EXPECT_EQ(run_epoch(), 3u);
            // An ASSERT, because logs.back() needs at least one entry. Exactly one is expected
            // beyond those logged before.
            ASSERT_EQ(logs.size(), logs_before + 1);
            EXPECT_EQ(logs.back(), c.reply(scene) + "\n");
            break;
        case Outcome::launched: {
            const auto pid = current_pid();
            ASSERT_TRUE(pid);
            EXPECT_NE(*pid, *previous_pid);
            EXPECT_TRUE(hub_test::process_gone(*previous_pid));
            EXPECT_EQ(last_params(), request);
            EXPECT_EQ(restart_count(), 0u);
            EXPECT_EQ(run_epoch(), 4u);
            // CORE_REPORT was set only after the previous core had been launched, so this report
            // comes from the requested core.
            const auto report = hub_test::wait_for_report(dir_.file("report"));
            ASSERT_TRUE(report);
            std::vector<std::string> argv{request.path};
            // When args is present it replaces arg entirely. LaunchedWithArgs shows it: its arg
            // "ignored" must not appear in the reported argv.
            if (request.args) {
                argv.insert(argv.end(), request.args->begin(), request.args->end());
            } else {
                // The string is passed as a single argument without splitting: "two words" gives
                // an argv of two entries, the path and "two words".
                argv.push_back(request.arg);
            }
            EXPECT_EQ(report->argv, argv);
            break;
        }
    }
}

std::string refused_as(const std::string& computed, const Scene& s) {
    return hub_test::refusal(computed, s.token);
}

// Shared by the rows whose path yields no digest; the reply is the ordinary refusal with an empty
// computed digest.
std::string empty_digest_refusal(const Scene& s) {
    return refused_as("", s);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartOutcome,
    ::testing::Values(
        StartCase{"ArgsDisallowed",
                  [](const Scene& s) {
                      // The flag -d takes x as its value, which leaves y as an argument of its
                      // own, and y is what the reply names.
                      return StartParams{s.core, "", std::vector<std::string>{"-d", "x", "y"}};
                  },
                  [](const Scene&) { return std::string("invalid args: disallowed arg: y"); },
                  Outcome::refused},
        StartCase{"ArgsMissingValue",
                  [](const Scene& s) {
                      return StartParams{s.core, "", std::vector<std::string>{"-d"}};
                  },
                  [](const Scene&) { return std::string("invalid args: flag -d missing value"); },
                  Outcome::refused},
        StartCase{"ArgsCheckedBeforeTheDigest",
                  [](const Scene& s) {
                      // Both the path and the arguments are wrong. The reply about the arguments
                      // shows that they are judged before the file is.
                      return StartParams{s.dir.file("missing"), "", std::vector<std::string>{"x"}};
                  },
                  [](const Scene&) { return std::string("invalid args: disallowed arg: x"); },
                  Outcome::refused},
        StartCase{
            "OtherFile",
            [](const Scene& s) {
                // Mode 0755 makes the file executable, so only its digest stands against it.
                hub_test::write_file(s.dir.file("other"), "not the core", 0755);
                return StartParams{s.dir.file("other"), "", std::nullopt};
            },
            [](const Scene& s) { return refused_as(hub_test::digest_of(s.dir.file("other")), s); },
            Outcome::refused},
        StartCase{"MissingFile",
                  [](const Scene& s) {
                      return StartParams{s.dir.file("missing"), "", std::nullopt};
                  },
                  empty_digest_refusal, Outcome::refused},
        StartCase{"Directory",
                  [](const Scene& s) {
                      return StartParams{s.dir.path(), "", std::nullopt};
                  },
                  empty_digest_refusal, Outcome::refused},
        StartCase{"Fifo",
                  [](const Scene& s) {
                      ::mkfifo(s.dir.file("fifo").c_str(), 0644);
                      // A plain blocking open of a FIFO for reading waits for a writer, and none
                      // comes here, so start() must refuse it without waiting.
                      return StartParams{s.dir.file("fifo"), "", std::nullopt};
                  },
                  empty_digest_refusal, Outcome::refused},
        StartCase{"NulInPath",
                  [](const Scene& s) {
                      // Cut at the NUL, this path would name the real core and pass. The string is
                      // built by count because the literal "\0" would convert to an empty string.
                      return StartParams{s.core + std::string(1, '\0'), "", std::nullopt};
                  },
                  empty_digest_refusal, Outcome::refused},
        StartCase{"NoExecutePermission",
                  [](const Scene& s) {
                      // The digest matches, so the request gets past the refusals and fails only
                      // at execution, after the previous core has been ended.
                      hub_test::copy_test_core(s.dir.file("no-exec"), 0644);  // same digest
                      return StartParams{s.dir.file("no-exec"), "", std::nullopt};
                  },
                  [](const Scene&) { return hub_test::os_error(EACCES); }, Outcome::launch_failed},
        StartCase{"NulInArg",
                  [](const Scene& s) {
                      // The explicit length 3 keeps the NUL and the b; without it the string would
                      // be just "a". Program arguments end at a NUL, so this one cannot be passed
                      // on whole.
                      return StartParams{s.core, std::string("a\0b", 3), std::nullopt};
                  },
                  [](const Scene&) { return std::string("nul byte found in provided data"); },
                  Outcome::launch_failed},
        StartCase{"LaunchedWithArgs",
                  [](const Scene& s) {
                      // The space in "x y" and the empty last value must both arrive intact,
                      // giving an argv of five entries with the path.
                      return StartParams{s.core, "ignored",
                                         std::vector<std::string>{"-d", "x y", "-f", ""}};
                  },
                  [](const Scene&) { return std::string(); }, Outcome::launched},
        StartCase{"LaunchedWithArgAlone",
                  [](const Scene& s) {
                      return StartParams{s.core, "two words", std::nullopt};
                  },
                  [](const Scene&) { return std::string(); }, Outcome::launched}),
    hub_test::case_name<StartCase>);

// Each start adds two to the epoch, so two complete starts give 4, in whichever order the threads
// run.
TEST_F(HubTest, ConcurrentStartsRunOneAfterTheOtherAndLeaveOneCore) {
    const StartParams params{core_, "", std::nullopt};
    std::string first, second;
    std::thread a([&] { first = start(params); });
    std::thread b([&] { second = start(params); });
    a.join();
    b.join();

    EXPECT_EQ(first, "");
    EXPECT_EQ(second, "");
    EXPECT_EQ(run_epoch(), 4u);
    const auto pid = current_pid();
    ASSERT_TRUE(pid);
    EXPECT_FALSE(hub_test::process_gone(*pid));
    // The number of launches is not checked, since the replaced core may be killed before it
    // records its start.
    for (pid_t launched : launches()) {
        if (launched != *pid) {
            EXPECT_TRUE(hub_test::process_gone(launched)) << launched;
        }
    }
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), 0);  // no ended core left unreaped
}

}  // namespace
}  // namespace service::hub
