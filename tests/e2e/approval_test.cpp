// What a caller may name as the core, end to end: a file another user can write never runs, even
// when they write it between a digest and a launch; a terminal is never taken, an endless file
// never read; the digest of a file others may not read is never shown; and a stop never waits
// behind a digest.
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

#include "approved_core.hpp"
#include "hub/file_trust.hpp"
#include "limits/limits.hpp"
#include "os/launch_error.hpp"
#include "support.hpp"
#include "support/core_records.hpp"
#include "support/process_info.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using service::hub::FileVerdict;
using service::hub::verdict_message;

constexpr char kRelaunchFailed[] = "[supervisor] core 重启失败: ";

// A service approving the test core, whose scratch directory only root may reach.
class ApprovalTest : public ApprovedCoreTest {
  protected:
    static std::string start(const std::string& path, const std::string& arg = "") {
        const auto r =
            http1("POST", "/start", "{\"path\":\"" + path + "\",\"arg\":\"" + arg + "\"}", {});
        return r ? r->body : "(no reply)";
    }

    std::string refusal(const std::string& computed) const {
        return "The SHA256 hash of the program requesting execution is: " + computed +
               ". The helper program only allows execution of applications with the SHA256 "
               "hash: " +
               token_ + ".";
    }
};

// A process of the test that runs as `nobody`, as a local user would.
struct Nobody {
    Nobody() {
        const passwd* user = ::getpwnam("nobody");
        if (user != nullptr) {
            uid = user->pw_uid;
            gid = user->pw_gid;
        }
    }
    // Forks a child that becomes nobody and returns `body`'s result as its exit status.
    template <class Body>
    pid_t run(Body body) const {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(100);
            ::_exit(body());
        }
        return pid;
    }
    uid_t uid = 0;
    gid_t gid = 0;
};

// The exit status of `pid` once it has ended, waiting at most `limit`.
std::optional<int> exit_status(pid_t pid, std::chrono::milliseconds limit) {
    int status = 0;
    if (!eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return std::nullopt;
    }
    return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
}

// A local user copies the approved core (anyone may read it) into a file of their own, starts it,
// and writes another program over it as soon as the running core lets go of it; a second start
// of the same path digests the approved bytes, stops the first core, and would launch what the
// user wrote in between: here `touch`, as root, of a file only root may create.
TEST_F(ApprovalTest, AFileAnotherUserCanWriteNeverRunsEvenWrittenBetweenDigestAndLaunch) {
    const Nobody nobody;
    ASSERT_NE(nobody.uid, 0u) << "no user nobody";
    // Under /tmp, which every user may reach (the system's temporary directory may be root's own).
    std::string theirs = "/tmp/corehelper-theirs.XXXXXX";
    ASSERT_NE(::mkdtemp(theirs.data()), nullptr);
    struct Removed {
        std::string path;
        ~Removed() { fs::remove_all(path); }
    } removed{theirs};
    ASSERT_EQ(::chmod(theirs.c_str(), 0755), 0);
    ASSERT_EQ(::chown(theirs.c_str(), nobody.uid, nobody.gid), 0);
    const std::string copy = theirs + "/core";
    fs::copy_file(core_, copy);
    ASSERT_EQ(::chown(copy.c_str(), nobody.uid, nobody.gid), 0);
    const std::string other_program = read_file("/usr/bin/touch");
    ASSERT_FALSE(other_program.empty());
    const std::string marker = dir_.file("written-by-root");
    serve();

    EXPECT_EQ(start(copy, marker), verdict_message(FileVerdict::not_root_owned));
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
    EXPECT_EQ(start(copy, marker), verdict_message(FileVerdict::not_root_owned));
    EXPECT_EQ(exit_status(writer, 30s), 0) << "the writer never wrote";
    EXPECT_EQ(start(copy, marker), verdict_message(FileVerdict::not_root_owned));
    EXPECT_FALSE(eventually([&] { return fs::exists(marker); }, 2s)) << "the user's program ran";
    EXPECT_TRUE(starts().empty());

    // A copy that root alone can change runs where it lies, in that user's directory too.
    const std::string root_owned = theirs + "/root-owned";
    fs::copy_file(core_, root_owned);
    EXPECT_EQ(start(root_owned), "");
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
    const fs::path shm =
        fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::path(dir_.path());
    const std::string sparse = (shm / ("corehelper-sparse-" + std::to_string(::getpid())));
    struct Removed {
        std::string path;
        ~Removed() { ::unlink(path.c_str()); }
    } removed{sparse};
    const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755);
    ASSERT_GE(fd, 0);
    // As large as the file system allows: 8 EiB on tmpfs, less elsewhere.
    bool grown = false;
    for (const off_t size :
         {std::numeric_limits<off_t>::max(), off_t{1} << 60, off_t{1} << 50, off_t{1} << 40}) {
        if (!grown) grown = ::ftruncate(fd, size) == 0;
    }
    ::close(fd);
    ASSERT_TRUE(grown) << std::strerror(errno);

    EXPECT_EQ(start(sparse), verdict_message(FileVerdict::too_large));
    if (fs::exists("/proc/kcore")) {
        EXPECT_EQ(start("/proc/kcore"), verdict_message(FileVerdict::pseudo_file_system));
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
    fs::copy_file(core_, own);
    ASSERT_EQ(::chmod(own.c_str(), 0700), 0);
    ASSERT_EQ(start(own), "");
    ASSERT_TRUE(eventually([&] { return starts().size() == 1; }));
    write_file(secrets + "/other", "5678\n", 0700);
    ASSERT_EQ(::rename((secrets + "/other").c_str(), own.c_str()), 0);
    ASSERT_EQ(::kill(starts()[0], SIGKILL), 0);
    const std::string notice = kRelaunchFailed + refusal("") + "\n";
    EXPECT_TRUE(eventually([&] { return logs() == notice; })) << logs();

    // A file that others may read keeps its digest in the refusal.
    write_file(secrets + "/readable", "1234\n", 0644);
    EXPECT_EQ(start(secrets + "/readable"), refusal(sha256_of(secrets + "/readable")));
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
    fs::resize_file(large, service::limits::kProgramBytes);  // sparse: no disk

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
