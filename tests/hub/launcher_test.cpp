// The launcher against a real test core: argument vectors, launch errors, the output reader on a
// real pipe, descriptors reaching the core, and launching the very file that was digested.
#include "hub/launcher.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <mutex>

#include "hub/digest.hpp"
#include "hub/log_ring.hpp"
#include "hub_test_support.hpp"
#include "support/refusal_texts.hpp"

namespace service::hub {
namespace {

using hub_test::TempDir;

// Launches a private copy of the test core and judges each launch from outside: by the report the
// core writes, the lines that reach the log ring, the descriptors left open here and the children
// left to reap. A launch has two steps, open_executable and then spawn_core, which launch() joins;
// the rename case calls them itself so it can act in between. The environment steers the core, so
// a case sets its variables before launching. A core that would keep running is handed to Reaped,
// which ends it on every way out of the case.
class LauncherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A descriptor inherited from the runner would otherwise appear in a core's report, which
        // must read exactly "fds 0 1 2".
        hub_test::close_inherited_descriptors_on_exec();
        ::signal(SIGPIPE, SIG_IGN);  // as the service runs
        // Variables last as long as the process, so one set by an earlier case would steer the
        // cores of the next.
        for (const char* name :
             {"CORE_STARTS", "CORE_REPORT", "CORE_REPORT_DIR", "CORE_STDERR", "CORE_STDOUT",
              "CORE_LINES", "CORE_EXIT_MS", "CORE_BACKGROUND_MS"}) {
            ::unsetenv(name);
        }
        hub_test::copy_test_core(core_);
    }

    // Folds both ways to fail into a LaunchError: a file that could not be opened brings its own
    // error in `why`, and any other refusal is turned into its text. Cases then compare one type,
    // whichever step failed.
    std::variant<ChildProcess, LaunchError> launch(const StartParams& params) {
        auto opened = open_executable(params.path);
        if (auto* refusal = std::get_if<Refusal>(&opened)) {
            if (auto* unopened = std::get_if<refused::NotOpened>(refusal)) return unopened->why;
            return LaunchError::with_text(refusal_text(*refusal, ""));
        }
        return spawn_core(params, std::move(std::get<Executable>(opened)), logs_);
    }

    // Records a failure rather than asserting, because a fatal GoogleTest assertion cannot be used
    // in a function that returns a value. The case goes on, so callers must test the result before
    // using it.
    std::optional<ChildProcess> launch_ok(const StartParams& params) {
        auto launched = launch(params);
        if (auto* error = std::get_if<LaunchError>(&launched)) {
            ADD_FAILURE() << "launch failed: " << error->text();
            return std::nullopt;
        }
        return std::move(std::get<ChildProcess>(launched));
    }

    // Must stay declared ahead of core_, whose initializer calls it: members are initialized in
    // order of declaration.
    TempDir dir_;
    const std::string core_ = dir_.file("core");
    const std::shared_ptr<LogRing> logs_ = std::make_shared<LogRing>();  // the cores' lines
};

// ---- Argument vectors ---------------------------------------------------------------------------

struct ArgvCase {
    const char* name;
    std::string arg;
    // Absent, the core gets `arg` as its single argument, even an empty one. Present, the list
    // replaces `arg`, so an empty list leaves the core with its path alone.
    std::optional<std::vector<std::string>> args;
    std::vector<std::string> after_path;  // the core's arguments 1..n
    bool relative = false;                // launch "core" from the working directory
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// object's raw bytes.
void PrintTo(const ArgvCase& c, std::ostream* out) {
    *out << c.name;
}

class LaunchArgv : public LauncherTest, public ::testing::WithParamInterface<ArgvCase> {};

TEST_P(LaunchArgv, CoreGetsPathThenArgsOrArgAloneAndOnlyStandardDescriptors) {
    const ArgvCase& c = GetParam();
    ::setenv("CORE_REPORT", dir_.file("report").c_str(), 1);
    if (c.relative) {
        // core_ is the file named "core" in this directory, so the bare name reaches the same copy
        // from here.
        ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
    }
    StartParams params{c.relative ? "core" : core_, c.arg, c.args};

    auto child = launch_ok(params);
    ASSERT_TRUE(child);
    // Takes the child over before the next assertion: a failing ASSERT returns at once, and the
    // core must still be killed and reaped.
    hub_test::Reaped reaped(std::move(*child));
    const auto report = hub_test::wait_for_report(dir_.file("report"));
    ASSERT_TRUE(report);

    // The first argument is the path just as the request gave it, so the relative case expects
    // "core" and not the full path. For args {"-d", "x y", "-f", ""} the core must see five
    // arguments, the empty one included.
    std::vector<std::string> expected{params.path};
    expected.insert(expected.end(), c.after_path.begin(), c.after_path.end());
    EXPECT_EQ(report->argv, expected);
    EXPECT_EQ(report->fds, "fds 0 1 2");
    // SetUp ignores SIGPIPE in this process, and an ignored signal stays ignored across exec, so
    // the default here shows that the launch restored it.
    EXPECT_EQ(report->sigpipe, "sigpipe default");
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, LaunchArgv,
    ::testing::Values(ArgvCase{"ArgAbsentGivesOneEmptyArgument", "", std::nullopt, {""}},
                      ArgvCase{"ArgWithBlanksIsNeverSplit", " a b  c ", std::nullopt, {" a b  c "}},
                      ArgvCase{
                          "EmptyArgsGivesPathAlone", "ignored", std::vector<std::string>{}, {}},
                      ArgvCase{"ArgsInOrderAndArgIgnored",
                               "ignored",
                               std::vector<std::string>{"-d", "x y", "-f", ""},
                               {"-d", "x y", "-f", ""}},
                      ArgvCase{"RelativePathFromWorkingDirectory", "a", std::nullopt, {"a"}, true}),
    hub_test::case_name<ArgvCase>);

// ---- Launch errors ------------------------------------------------------------------------------

enum class FileKind { core, no_execute_bit, text_with_execute_bit, directory, missing };

struct LaunchErrorCase {
    const char* name;
    FileKind file;
    // Added to the path that is launched, not to the file that is created, so a NUL can sit in the
    // path while the target itself exists.
    std::string path_suffix;
    std::string arg;
    std::optional<std::vector<std::string>> args;
    std::string expected;
};

void PrintTo(const LaunchErrorCase& c, std::ostream* out) {
    *out << c.name;
}

class LaunchErrors : public LauncherTest, public ::testing::WithParamInterface<LaunchErrorCase> {};

TEST_P(LaunchErrors, FailWithTheirTextAndLeaveNothingBehind) {
    const LaunchErrorCase& c = GetParam();
    const std::string path = dir_.file("target");
    switch (c.file) {
        case FileKind::core:
            hub_test::copy_test_core(path);
            break;
        case FileKind::no_execute_bit:
            // With no execute bit set for anyone, even root is denied, so the expected EACCES does
            // not depend on who runs the tests.
            hub_test::copy_test_core(path, 0644);
            break;
        case FileKind::text_with_execute_bit:
            // The mode allows execution, but the content is neither a binary nor a script with an
            // interpreter line, hence ENOEXEC.
            hub_test::write_file(path, "just text\n", 0755);
            break;
        case FileKind::directory:
            ::mkdir(path.c_str(), 0755);
            break;
        case FileKind::missing:
            break;
    }
    // Counted after the target is made and just before the launch, so a pipe end or the opened
    // file left behind by the failure shows as a difference.
    const int descriptors = hub_test::open_fd_count();

    auto launched = launch({path + c.path_suffix, c.arg, c.args});
    const auto* error = std::get_if<LaunchError>(&launched);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->text(), c.expected);
    EXPECT_EQ(hub_test::open_fd_count(), descriptors);
    errno = 0;
    // With WNOHANG a running child would give 0 and an unreaped one its pid; -1 with ECHILD rules
    // out both.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);  // no child of ours exists at all
    EXPECT_EQ(errno, ECHILD);
}

const std::string kNul = test_support::kNulByteText;
// The strings holding a NUL are built with an explicit length, since conversion from a plain
// literal stops at the first NUL: std::string("a\0b", 3) keeps all three bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchErrors,
    ::testing::Values(
        LaunchErrorCase{"NulInArg", FileKind::core, "", std::string("a\0b", 3), std::nullopt, kNul},
        LaunchErrorCase{"NulInArgs", FileKind::core, "", "",
                        std::vector<std::string>{"-d", std::string("x\0", 2)}, kNul},
        LaunchErrorCase{"NulInPath", FileKind::core, std::string("\0x", 2), "", std::nullopt, kNul},
        LaunchErrorCase{"Missing", FileKind::missing, "", "", std::nullopt,
                        hub_test::os_error(ENOENT)},
        LaunchErrorCase{"NoExecuteBit", FileKind::no_execute_bit, "", "", std::nullopt,
                        hub_test::os_error(EACCES)},
        LaunchErrorCase{"Directory", FileKind::directory, "", "", std::nullopt,
                        hub_test::os_error(EACCES)},
        LaunchErrorCase{"NotAnExecutableFormat", FileKind::text_with_execute_bit, "", "",
                        std::nullopt, hub_test::os_error(ENOEXEC)}),
    hub_test::case_name<LaunchErrorCase>);

// ---- Output reader ------------------------------------------------------------------------------
// The line rules are tested from buffers (output_reader_test.cpp); these cases need a real pipe.

struct ReaderCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> env;  // for the test core
    std::vector<std::string> messages;                     // expected log messages, in order
};

void PrintTo(const ReaderCase& c, std::ostream* out) {
    *out << c.name;
}

class OutputReader : public LauncherTest, public ::testing::WithParamInterface<ReaderCase> {};

// The core exits at once; once the reader has closed its end, the log holds all it will ever get.
TEST_P(OutputReader, LogsWhatTheCoreAndItsHeirsWriteToStderr) {
    const ReaderCase& c = GetParam();
    for (const auto& [name, value] : c.env) ::setenv(name.c_str(), value.c_str(), 1);
    ::setenv("CORE_EXIT_MS", "0", 1);
    const int descriptors = hub_test::open_fd_count();

    auto child = launch_ok({core_, "", std::nullopt});
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->wait().status);
    // The core's exit does not end the reader: a process it left behind may still hold the pipe's
    // write end. The descriptor count falls back only once the reader has closed its own end, so
    // the log is read after that.
    ASSERT_TRUE(hub_test::eventually([&] { return hub_test::open_fd_count() == descriptors; }))
        << "the reader never ended";

    std::vector<std::string> expected;
    for (const std::string& message : c.messages) expected.push_back(message + "\n");
    EXPECT_EQ(hub_test::log_entries(*logs_), expected);
}

// The lines "1....", "2....", ... that CORE_LINES writes.
std::vector<std::string> numbered(int first, int last, std::size_t length) {
    std::vector<std::string> lines;
    for (int i = first; i <= last; ++i) {
        std::string line = std::to_string(i);
        // The larger of the two lengths keeps a long number whole: 7 at length 5 gives "7....",
        // while 100 at length 2 stays "100" instead of being cut to "10".
        line.resize(std::max(length, line.size()), '.');
        lines.push_back(line);
    }
    return lines;
}

using Env = std::vector<std::pair<std::string, std::string>>;
// In the invalid case 0xC3 opens a two-byte sequence that 0x28 cannot continue, so that one byte
// becomes U+FFFD and the "(" survives. The hundred long lines come to about 500 kB, far more than
// a pipe usually holds, so the reader must drain it while the core writes; they also just fit the
// ring.
INSTANTIATE_TEST_SUITE_P(
    Pipes, OutputReader,
    ::testing::Values(ReaderCase{"EndOfStreamLogsTheLastLineAsItCame",
                                 Env{{"CORE_STDERR", "a\r\nlast\r"}},
                                 {"a", "last\r"}},
                      ReaderCase{"InvalidUtf8IsReplacedAndReadingGoesOn",
                                 Env{{"CORE_STDERR", "ok\nbad \xc3\x28\nafter\n"}},
                                 {"ok", "bad \xef\xbf\xbd(", "after"}},
                      ReaderCase{"StdoutIsNotLogged", Env{{"CORE_STDOUT", "to stdout\n"}}, {}},
                      ReaderCase{"ACoreThatExitsHasEveryLineLogged",
                                 Env{{"CORE_LINES", "100"}, {"CORE_LINE_LENGTH", "5000"}},
                                 numbered(1, 100, 5000)},
                      ReaderCase{"TheReaderOutlivesItsCore",
                                 Env{{"CORE_STDERR", "from core\n"},
                                     {"CORE_BACKGROUND_MS", "200"},
                                     {"CORE_BACKGROUND_STDERR", "from background\n"}},
                                 {"from core", "from background"}}),
    hub_test::case_name<ReaderCase>);

// ---- Descriptors and the file that runs ---------------------------------------------------------

TEST_F(LauncherTest, NoServiceDescriptorReachesCoresLaunchedOnTwoThreadsAtOnce) {
    const std::string reports = dir_.file("reports");
    ASSERT_EQ(::mkdir(reports.c_str(), 0755), 0);
    ::setenv("CORE_REPORT_DIR", reports.c_str(), 1);
    constexpr int kPerThread = 20;

    std::mutex mutex;
    // Held by pointer because Reaped's destructor kills its core: the vector can grow without
    // moving or destroying a Reaped.
    std::vector<std::unique_ptr<hub_test::Reaped>> children;
    auto launch_many = [&] {
        for (int i = 0; i < kPerThread; ++i) {
            auto child = launch_ok({core_, "", std::nullopt});
            // Taken only after the launch, so that launches on the two threads can overlap; the
            // lock guards just the vector.
            std::lock_guard lock(mutex);
            if (child) children.push_back(std::make_unique<hub_test::Reaped>(std::move(*child)));
        }
    };
    std::thread first(launch_many), second(launch_many);
    first.join();
    second.join();
    ASSERT_EQ(children.size(), 2u * kPerThread);

    for (const auto& child : children) {
        // All the cores share one environment, so each report is found under its core's pid. The
        // cores are reaped only when the vector goes, so no two of them can share a pid.
        const auto report =
            hub_test::wait_for_report(reports + "/" + std::to_string(child->child.pid()));
        ASSERT_TRUE(report);
        EXPECT_EQ(report->fds, "fds 0 1 2") << "core " << child->child.pid();
    }
}

TEST_F(LauncherTest, NeverRunsAFileRenamedOverItsPathAfterTheDigest) {
    const std::string starts = dir_.file("starts");
    ::setenv("CORE_STARTS", starts.c_str(), 1);
    ::setenv("CORE_EXIT_MS", "0", 1);

    const std::string digest = hub_test::digest_of(core_);
    auto opened = open_executable(core_);
    auto& exe = std::get<Executable>(opened);
    EXPECT_EQ(fd_digest(exe.fd.get()), digest);
    const std::string other = dir_.file("other");
    // The replacement writes to the same file as the core's start record, so a run of either one
    // would show there.
    hub_test::write_file(other, "#!/bin/sh\necho replaced >> \"$CORE_STARTS\"\n", 0755);
    test_support::unpin_core_file(core_);
    // The rename changes what the path names, while the descriptor in `exe` still refers to the
    // file that was digested.
    ASSERT_EQ(::rename(other.c_str(), core_.c_str()), 0);

    auto launched = spawn_core({core_, "", std::nullopt}, std::move(exe), logs_);
    auto* child = std::get_if<ChildProcess>(&launched);
    if (!test_support::kLaunchRunsDigestedFile) {
        // The file now at the path is refused before it runs a single instruction.
        ASSERT_EQ(child, nullptr);
        EXPECT_EQ(std::get<LaunchError>(launched).text(), test_support::kReplacedText);
        EXPECT_EQ(hub_test::read_file(starts), "");
        return;
    }
    ASSERT_NE(child, nullptr);
    ASSERT_TRUE(child->wait().status);
    // One line with the child's pid means the digested core ran once and the script did not add
    // its own line.
    EXPECT_EQ(hub_test::read_file(starts), std::to_string(child->pid()) + "\n");
}

}  // namespace
}  // namespace service::hub
