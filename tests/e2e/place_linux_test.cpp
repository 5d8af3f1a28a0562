// Linux: places a local user can make for an approved, root-owned core without owning a directory
// on its way: a path into their own mount namespace through /proc, a file system mounted nosuid
// (as a desktop mounts a user's image or stick), one a daemon serves (FUSE); and a file someone
// holds open for writing in a directory its caller may not search.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "approval_fixture.hpp"
#include "base/unique_fd.hpp"
#include "support/fuse_server.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using service::base::UniqueFd;

// Writes `text` to the file at `path`, as a process that may allocate nothing (after fork).
bool put(const char* path, const char* text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const auto size = static_cast<ssize_t>(std::strlen(text));
    const bool whole = ::write(fd, text, static_cast<std::size_t>(size)) == size;
    ::close(fd);
    return whole;
}

// `nobody` in a user and mount namespace of their own, where they are root, with root's directory
// of the core bound over a directory of theirs: the kernel would record that place for the core,
// and the loader take the user's own files beside it. The service must never follow
// /proc/PID/root there.
TEST_F(ApprovalTest, APathIntoAnotherUsersNamespaceIsRefused) {
    const Nobody nobody;
    ASSERT_NE(nobody.uid, 0u) << "no user nobody";
    const std::string theirs = dir_.file("theirs");
    ASSERT_EQ(::mkdir(theirs.c_str(), 0755), 0);
    ASSERT_EQ(::chown(theirs.c_str(), nobody.uid, nobody.gid), 0);
    const std::string uid_map = "0 " + std::to_string(nobody.uid) + " 1";
    const std::string gid_map = "0 " + std::to_string(nobody.gid) + " 1";
    int ready[2], hold[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
    const std::string& bound = dir_.path();
    const pid_t user = nobody.run([&] {
        ::close(ready[0]);
        ::close(hold[1]);
        // Having changed identity, the process's /proc files are root's until it says otherwise.
        if (::prctl(PR_SET_DUMPABLE, 1) != 0) return 9;
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return 10;
        if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", uid_map.c_str()) ||
            !put("/proc/self/gid_map", gid_map.c_str()))
            return 11;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(bound.c_str(), theirs.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return 12;
        if (::write(ready[1], "r", 1) != 1) return 13;
        char byte;
        while (::read(hold[0], &byte, 1) > 0) {
        }
        return 0;
    });
    ::close(ready[1]);
    ::close(hold[0]);
    char byte = 0;
    const bool made = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    if (!made) {
        ::close(hold[1]);
        const auto status = exit_status(user, 10s);
        GTEST_SKIP() << "no user namespace for nobody here (status "
                     << (status ? std::to_string(*status) : "none") << ")";
    }
    serve();

    const std::string pseudo(verdict_text(FileVerdict::pseudo_file_system, Judged::directory));
    const std::string through = "/proc/" + std::to_string(user) + "/root" + theirs + "/core";
    EXPECT_EQ(start(through), pseudo);
    EXPECT_EQ(start("/proc/self/root" + core_), pseudo);  // the service's own magic link too
    EXPECT_TRUE(starts().empty());
    ::close(hold[1]);
    EXPECT_EQ(exit_status(user, 10s), 0);
}

// A loop mount of an image holding the approved core, root-owned: mounted nosuid, as a desktop
// mounts what a user brings, its owners grant nothing and it is refused; the same image mounted
// by root without nosuid is root's and launches.
TEST_F(ApprovalTest, AFileSystemMountedNosuidIsRefused) {
    if (::access("/dev/loop-control", F_OK) != 0) GTEST_SKIP() << "no loop devices here";
    const std::string content = dir_.file("content");
    ASSERT_EQ(::mkdir(content.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(content.c_str(), 0755), 0);
    test_support::copy_core(core_, content + "/core");
    const std::string image = dir_.file("image");
    const std::string mounted = dir_.file("mounted");
    ASSERT_EQ(::mkdir(mounted.c_str(), 0755), 0);
    if (run("mkfs.ext4 -q -F -d " + content + " " + image + " 16M >/dev/null 2>&1 && echo ok") !=
        "ok\n")
        GTEST_SKIP() << "mkfs.ext4 could not make an image here";
    struct Unmounted {
        std::string at;
        ~Unmounted() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmounted{mounted};
    serve();

    const auto mount = [&](const std::string& options) {
        return run("mount -o loop," + options + " " + image + " " + mounted +
                   " >/dev/null 2>&1 && echo ok") == "ok\n";
    };
    if (!mount("nosuid")) GTEST_SKIP() << "the image could not be mounted here";
    EXPECT_EQ(start(mounted + "/core"),
              verdict_text(FileVerdict::nosuid_file_system, Judged::directory));
    EXPECT_TRUE(starts().empty());
    ASSERT_EQ(::umount2(mounted.c_str(), 0), 0) << std::strerror(errno);

    ASSERT_TRUE(mount("suid"));
    EXPECT_EQ(start(mounted + "/core"), "");
    EXPECT_TRUE(eventually([&] { return starts().size() == 1; }));
    ASSERT_EQ(http1("POST", "/stop")->body, "");
}

// The approved bytes served, root-owned, by a daemon through FUSE: whatever it answers, its owners
// are its own word, and what it serves to the digest it need not serve to the exec. Refused at
// its directory, before the daemon is asked for a single name.
TEST_F(ApprovalTest, AFileSystemADaemonServesIsRefusedUnasked) {
    const std::string mounted = dir_.file("served");
    ASSERT_EQ(::mkdir(mounted.c_str(), 0755), 0);
    const test_support::FuseServer daemon(mounted, {{"core", read_file(core_), 0, 0755}});
    if (!daemon.mounted()) GTEST_SKIP() << "no FUSE here: " << daemon.error();
    serve();

    EXPECT_EQ(start(mounted + "/core"), verdict_text(FileVerdict::user_served, Judged::directory));
    EXPECT_EQ(daemon.lookups(), 0);
    EXPECT_TRUE(starts().empty());
    EXPECT_EQ(read_file(mounted + "/core"), read_file(core_)) << "the daemon serves the core";
}

// A file open for writing is refused with its own sentence where its caller could look at it, and
// as a missing file is where they could not.
TEST_F(ApprovalTest, AFileOpenForWritingIsToldOnlyToWhoCouldSeeIt) {
    const std::string hidden = dir_.file("hidden");
    ASSERT_EQ(::mkdir(hidden.c_str(), 0700), 0);
    test_support::copy_core(core_, hidden + "/core");
    test_support::copy_core(core_, dir_.file("open-core"));
    serve();
    const UniqueFd open_writer(::open(dir_.file("open-core").c_str(), O_WRONLY | O_CLOEXEC));
    const UniqueFd hidden_writer(::open((hidden + "/core").c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_GE(open_writer.get(), 0);
    ASSERT_GE(hidden_writer.get(), 0);

    EXPECT_EQ(start(dir_.file("open-core")), test_support::kOpenForWritingText);
    EXPECT_EQ(start(hidden + "/core"), refusal(""));
    EXPECT_TRUE(starts().empty());
}

}  // namespace
}  // namespace e2e
