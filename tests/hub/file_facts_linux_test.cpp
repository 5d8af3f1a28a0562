// Linux: the facts that only Linux shows or acts on, read from real files: a POSIX ACL's mask,
// the pseudo file systems, and the read lease that keeps writers out from digest to launch.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include <cstring>
#include <vector>

#include "approval_cases.hpp"
#include "base/unique_fd.hpp"
#include "hub/approval.hpp"
#include "hub/file_trust.hpp"
#include "hub/launcher.hpp"
#include "hub/log_ring.hpp"
#include "hub_test_support.hpp"
#include "support/refusal_texts.hpp"

namespace service::hub {
namespace {

using hub_test::TempDir;

TEST(ApproveExecutable, RefusesWhatOnlyLinuxShows) {
    const hub_test::ApprovalPlace place;
    ASSERT_NE(place.nobody, nullptr);
    const std::string acl = place.dir.file("acl");
    place.expect_refused({
        {"an ACL entry lets another user write",
         [&] {
             // user::rwx, user:nobody:rw-, group::r-x, mask::rwx, other::r-x, as the kernel
             // stores it. Linux shows the mask in the mode's group bits, which refuse it first.
             hub_test::copy_test_core(acl);
             const unsigned char value[] = {
                 2, 0, 0,    0,    1,    0,    7,    0, 0xff, 0xff, 0xff, 0xff, 2,    0,    6,
                 0, 0, 0,    0,    0,    4,    0,    5, 0,    0xff, 0xff, 0xff, 0xff, 0x10, 0,
                 7, 0, 0xff, 0xff, 0xff, 0xff, 0x20, 0, 5,    0,    0xff, 0xff, 0xff, 0xff};
             std::vector<unsigned char> bytes(value, value + sizeof value);
             const std::uint32_t uid = place.nobody->pw_uid;
             std::memcpy(bytes.data() + 16, &uid, sizeof uid);
             if (::setxattr(acl.c_str(), "system.posix_acl_access", bytes.data(), bytes.size(),
                            0) != 0) {
                 ADD_FAILURE() << "setxattr: " << std::strerror(errno);
             }
             return acl;
         },
         test_support::verdict_text(FileVerdict::writable_by_others)},
        {"procfs", [] { return std::string("/proc/self/status"); },
         test_support::verdict_text(FileVerdict::pseudo_file_system, Judged::directory)},
    });
}

// A writer from before the check (a file opened for writing, then handed to root) is refused; one
// who asks after the check waits behind the hold, and the launch is refused, not the service
// ended by the lease's signal.
TEST(ApproveExecutable, KeepsWritersOutFromTheDigestToTheLaunch) {
    hub_test::close_inherited_descriptors_on_exec();
    TempDir dir;
    const std::string core = dir.file("core");
    hub_test::copy_test_core(core);
    const std::string token = hub_test::digest_of(core);
    {
        const base::UniqueFd writer(::open(core.c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_GE(writer.get(), 0);
        const auto checked = approve_executable(core, token);
        const auto* refusal = std::get_if<Refusal>(&checked);
        ASSERT_NE(refusal, nullptr);
        EXPECT_EQ(refusal_text(*refusal, token), test_support::kOpenForWritingText);
    }

    auto checked = approve_executable(core, token);
    auto* exe = std::get_if<Executable>(&checked);
    ASSERT_NE(exe, nullptr);
    errno = 0;
    EXPECT_EQ(::open(core.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC), -1);
    EXPECT_EQ(errno, EWOULDBLOCK);
    auto launched =
        spawn_core({core, "", std::nullopt}, std::move(*exe), std::make_shared<LogRing>());
    const auto* error = std::get_if<LaunchError>(&launched);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->text(), test_support::kWrittenDuringLaunchText);
    errno = 0;
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);  // nothing was launched
    EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace service::hub
