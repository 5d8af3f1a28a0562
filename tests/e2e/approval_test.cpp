// What a caller may name as the core, end to end: a file another user can write never runs, even
// when they write it between a digest and a launch, nor one in a directory another user can
// change; a terminal is never taken, an endless file never read; a refusal tells nothing the
// caller could not find out; and a stop never waits behind a digest.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <thread>

#include "approval_fixture.hpp"
#include "limits/limits.hpp"
#include "support.hpp"
#include "support/core_records.hpp"
#include "support/process_info.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr char kRelaunchFailed[] = "[supervisor] core 重启失败: ";

// A local user has a copy of the approved core (anyone may read it) as a file of their own,
// starts it, and writes another program over it as soon as the running core lets go of it; a second
// start of the same path digests the approved bytes, stops the first core, and would launch what
// the user wrote in between: here `touch`, as root, of a file only root may create.
TEST_F(ApprovalTest, AFileAnotherUserCanWriteNeverRunsEvenWrittenBetweenDigestAndLaunch) {
    const Nobody nobody;
    ASSERT_NE(nobody.uid, 0u) << "no user nobody";
    // Their own file in root's directory, which anyone may search.
    const std::string copy = dir_.file("theirs");
    test_support::copy_core(core_, copy);
    test_support::unpin_core_file(copy);
    ASSERT_EQ(::chown(copy.c_str(), nobody.uid, nobody.gid), 0);
    const std::string other_program = read_file("/usr/bin/touch");
    ASSERT_FALSE(other_program.empty());
    const std::string marker = dir_.file("written-by-root");
    serve();

    const std::string not_root_owned(verdict_text(FileVerdict::not_root_owned));
    EXPECT_EQ(start(copy, marker), not_root_owned);
    const pid_t writer = nobody.run([&] {
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            const int fd = ::open(copy.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (fd < 0 && errno == ETXTBSY) continue;  // the core still runs from it
            if (fd < 0) return 2;
            const bool whole = ::write(fd, other_program.data(), other_program.size()) ==
                               static_cast<ssize_t>(other_program.size());
            ::close(fd);
            return whole ? 0 : 3;
        }
        return 1;
    });
    EXPECT_EQ(start(copy, marker), not_root_owned);
    EXPECT_EQ(exit_status(writer, 30s), 0) << "the writer never wrote";
    EXPECT_EQ(start(copy, marker), not_root_owned);
    EXPECT_FALSE(eventually([&] { return fs::exists(marker); }, 2s)) << "the user's program ran";
    EXPECT_TRUE(starts().empty());
}

// A program finds its libraries, plugins and data beside itself ($ORIGIN, @executable_path): a
// root-owned, approved core runs only where every directory on the way to it, as written and
// where links lead, is root's alone. Each place is built in root's scratch tree, which anyone may
// search, so each refusal may say what it is.
TEST_F(ApprovalTest, OnlyAWayThroughDirectoriesRootAloneCanChangeLaunches) {
    const Nobody nobody;
    ASSERT_NE(nobody.uid, 0u) << "no user nobody";
    const auto directory = [&](const std::string& name, mode_t mode, uid_t owner) {
        const std::string path = dir_.file(name);
        EXPECT_EQ(::mkdir(path.c_str(), mode), 0) << path;
        EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;  // past the umask
        EXPECT_EQ(::chown(path.c_str(), owner, owner == 0 ? 0 : nobody.gid), 0) << path;
        return path;
    };
    const std::string theirs = directory("theirs", 0755, nobody.uid);
    const std::string root_under_theirs = theirs + "/bin";
    ASSERT_EQ(::mkdir(root_under_theirs.c_str(), 0755), 0);
    const std::string sticky = directory("sticky", 01777, 0);
    const std::string group = directory("group", 0775, 0);
    const std::string bin = directory("bin", 0755, 0);
    for (const std::string& at : {theirs, root_under_theirs, group, bin})
        test_support::copy_core(core_, at + "/core");
    ASSERT_EQ(::symlink("theirs/bin", dir_.file("into-theirs").c_str()), 0);
    ASSERT_EQ(::symlink("bin", dir_.file("into-bin").c_str()), 0);
    serve();

    const std::string owner(verdict_text(FileVerdict::not_root_owned, Judged::directory));
    const std::string writable(verdict_text(FileVerdict::writable_by_others, Judged::directory));
    struct Case {
        const char* name;
        std::string path;
        std::string reply;
    };
    std::vector<Case> cases = {
        {"in a directory another user owns", theirs + "/core", owner},
        {"in root's directory under another user's", root_under_theirs + "/core", owner},
        {"through a link into another user's directory", dir_.file("into-theirs/core"), owner},
        {"out of another user's directory again by ..", theirs + "/../bin/core", owner},
        {"in a directory its group may add to", group + "/core", writable},
    };
    // A second name in a sticky directory, where anyone may add names beside it. The kernel
    // refuses a new name for an immutable core (macOS), which is then the whole point.
    if (::link((bin + "/core").c_str(), (sticky + "/core").c_str()) == 0) {
        cases.push_back({"a second name in a sticky directory", sticky + "/core", writable});
    } else {
        EXPECT_EQ(errno, EPERM) << std::strerror(errno);
    }
    for (const Case& c : cases) EXPECT_EQ(start(c.path), c.reply) << c.name;
    EXPECT_TRUE(starts().empty());

    // Links that stay in root's directories are followed.
    EXPECT_EQ(start(dir_.file("into-bin/core")), "");
    EXPECT_TRUE(eventually([&] { return starts().size() == 1; }));
}

// The caller's own pseudo-terminal named as the core: a service without a controlling terminal
// (as a service manager runs it) would take it as its own on opening it, and ^C or a hangup on it
// would then end the service.
TEST_F(ApprovalTest, APseudoTerminalIsNeverTakenAsTheServicesTerminal) {
    Service::Options options;
    options.own_session = true;
    serve(options);
    ASSERT_FALSE(test_support::has_controlling_terminal(service_->pid()));
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string terminal = ::ptsname(master);

    EXPECT_EQ(start(terminal), refusal(""));
    EXPECT_FALSE(test_support::has_controlling_terminal(service_->pid()));
    EXPECT_EQ(::write(master, "\x03", 1), 1);  // ^C
    ::close(master);                           // a hangup
    const auto ping = http1("GET", "/ping");
    ASSERT_TRUE(ping) << "the service ended";
    EXPECT_EQ(ping->body, token_);
}

// A sparse file of exabytes (no memory, no disk) would be digested for centuries, and a file of
// the kernel's own (/proc/kcore is a regular file of 128 TiB) for days: both are refused before
// a byte is read, and a stop is answered at once after.
TEST_F(ApprovalTest, AFileNoProgramCouldBeIsRefusedAtOnce) {
    serve();
    const std::string sparse = dir_.file("sparse");
    const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    ASSERT_GE(fd, 0);
    // As large as the file system allows: 16 TiB on ext4, 8 EiB on tmpfs and APFS.
    bool grown = false;
    for (const off_t size :
         {std::numeric_limits<off_t>::max(), off_t{1} << 60, off_t{1} << 50, off_t{1} << 40}) {
        if (!grown) grown = ::ftruncate(fd, size) == 0;
    }
    ::close(fd);
    ASSERT_TRUE(grown) << std::strerror(errno);

    EXPECT_EQ(start(sparse), verdict_text(FileVerdict::too_large));
    if (fs::exists("/proc/kcore")) {
        EXPECT_EQ(start("/proc/kcore"),
                  verdict_text(FileVerdict::pseudo_file_system, Judged::directory));
    }
    const auto stop = http1("POST", "/stop", "", {});
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->body, "");
}

// A refusal quoting the digest of a file only root may read would let any caller learn its
// contents by trying values (a PIN in a 0600 file); in the reply, and in the log of a relaunch
// that every caller reads, the file's digest is shown empty.
TEST_F(ApprovalTest, TheDigestOfAFileOthersMayNotReadIsNeverShown) {
    serve();
    const std::string secrets = dir_.file("secrets");
    ASSERT_EQ(::mkdir(secrets.c_str(), 0700), 0);
    write_file(secrets + "/pin", "1234\n", 0600);
    EXPECT_EQ(start(secrets + "/pin"), refusal(""));

    // The approved core, readable by root alone, runs; replaced by another root-only file, its
    // relaunch is refused without the digest.
    const std::string own = secrets + "/core";
    test_support::copy_core(core_, own);
    ASSERT_EQ(::chmod(own.c_str(), 0700), 0);
    ASSERT_EQ(start(own), "");
    ASSERT_TRUE(eventually([&] { return starts().size() == 1; }));
    write_file(secrets + "/other", "5678\n", 0700);
    test_support::unpin_core_file(own);
    ASSERT_EQ(::rename((secrets + "/other").c_str(), own.c_str()), 0);
    ASSERT_EQ(::kill(starts()[0], SIGKILL), 0);
    const std::string notice = kRelaunchFailed + refusal("") + "\n";
    EXPECT_TRUE(eventually([&] { return logs() == notice; })) << logs();

    // A file that others may read, through directories anyone may search, keeps its digest in
    // the refusal; inside the root-only directory it does not.
    write_file(dir_.file("readable"), "1234\n", 0644);
    EXPECT_EQ(start(dir_.file("readable")), refusal(sha256_of(dir_.file("readable"))));
    write_file(secrets + "/readable", "1234\n", 0644);
    EXPECT_EQ(start(secrets + "/readable"), refusal(""));
}

// Whatever is wrong with a file its caller could not have looked at (a directory on the way that
// others may not search, or the file itself unreadable to them), they are told what a missing
// file tells: the empty digest; even that the approved file is an interpreter script. The reason
// goes to the service's standard error alone, never to the log that every client reads.
TEST_F(ApprovalTest, ARefusalTellsNothingTheCallerCouldNotFindOut) {
    const Nobody nobody;
    ASSERT_NE(nobody.uid, 0u) << "no user nobody";
    const std::string hidden = dir_.file("hidden");
    const std::string open = dir_.file("open");
    ASSERT_EQ(::mkdir(hidden.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
    for (const std::string& at : {hidden, open}) {
        write_file(at + "/theirs", "1234\n", 0644);
        ASSERT_EQ(::chown((at + "/theirs").c_str(), nobody.uid, nobody.gid), 0);
        write_file(at + "/other", "1234\n", 0644);
        write_file(at + "/private", "5678\n", 0600);
        write_file(at + "/script", "#!/bin/sh\necho ran >&2\n", 0755);
        test_support::pin_core_file(at + "/script");
    }
    // The script is the approved file: it would run but for what it is.
    token_ = sha256_of(open + "/script");
    serve();

    const std::string not_root_owned(verdict_text(FileVerdict::not_root_owned));
    struct Case {
        const char* name;
        std::string path;
        std::string reply;
    };
    const Case cases[] = {
        {"missing, hidden", hidden + "/missing", refusal("")},
        {"another user's, hidden", hidden + "/theirs", refusal("")},
        {"not the approved digest, hidden", hidden + "/other", refusal("")},
        {"missing, in the open", open + "/missing", refusal("")},
        {"another user's, in the open", open + "/theirs", not_root_owned},
        {"not the approved digest, in the open", open + "/other",
         refusal(sha256_of(open + "/other"))},
        {"readable by root alone, in the open", open + "/private", refusal("")},
        {"the approved script, hidden", hidden + "/script", refusal("")},
        {"the approved script, in the open", open + "/script", test_support::kScriptText},
    };
    for (const Case& c : cases) EXPECT_EQ(start(c.path), c.reply) << c.name;
    EXPECT_EQ(logs(), "");
    EXPECT_TRUE(eventually([&] {
        const std::string err = service_->stderr_text();
        return err.find(hidden + "/theirs was refused: " + not_root_owned) != std::string::npos &&
               err.find(sha256_of(hidden + "/other")) != std::string::npos &&
               err.find(hidden + "/script was refused: " + test_support::kScriptText) !=
                   std::string::npos;
    })) << service_->stderr_text();
}

// The digest of the largest file a start reads takes a while; a stop from another client is
// answered meanwhile, and stops the running core.
TEST_F(ApprovalTest, AStopIsAnsweredWhileAStartDigests) {
    serve();
    ASSERT_EQ(start(core_), "");
    ASSERT_TRUE(eventually([&] { return starts().size() == 1; }));
    const pid_t first = starts()[0];
    const std::string large = dir_.file("large");
    fs::copy_file(core_, large);
    test_support::unpin_core_file(large);                    // a copy may keep the flag (macOS)
    fs::resize_file(large, service::limits::kProgramBytes);  // sparse: no disk
    test_support::pin_core_file(large);

    std::string slow_reply;
    std::thread slow([&] { slow_reply = start(large); });
    // The service holds the file open from before its digest until the start's reply.
    EXPECT_TRUE(eventually([&] { return test_support::holds_open(service_->pid(), large); }));
    const auto stop = h2("POST", "/stop", "", {});
    const bool still_digesting = test_support::holds_open(service_->pid(), large);
    slow.join();
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->body, "");
    EXPECT_TRUE(still_digesting) << "the stop waited for the digest";
    EXPECT_EQ(::kill(first, 0), -1);
    EXPECT_EQ(slow_reply.rfind("The SHA256 hash of the program requesting execution is: ", 0), 0u)
        << slow_reply;
}

}  // namespace
}  // namespace e2e
