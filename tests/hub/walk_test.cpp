// The way to a core as the walk follows it: the names of a path taken as the kernel would take
// them (repeated slashes, ".", "..", a trailing slash, relative paths, symbolic links relative and
// absolute), and a path that names no regular file failing as its launch would.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <variant>

#include "hub/approval.hpp"
#include "hub_test_support.hpp"

namespace service::hub {
namespace {

using hub_test::TempDir;

// Whether `path` opens, or else the error it was not opened for.
std::string outcome(const std::string& path) {
    auto opened = open_executable(path);
    if (std::holds_alternative<Executable>(opened)) return "opened";
    const Refusal& refusal = std::get<Refusal>(opened);
    if (const auto* unopened = std::get_if<refused::NotOpened>(&refusal))
        return unopened->why.text();
    return "refused: " + refusal_text(refusal, "");
}

TEST(Walk, FollowsAPathAsTheKernelWould) {
    TempDir dir;
    const std::string& d = dir.path();
    hub_test::copy_test_core(d + "/core");
    ASSERT_EQ(::mkdir((d + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("../core", (d + "/sub/up").c_str()), 0);
    ASSERT_EQ(::symlink((d + "/core").c_str(), (d + "/absolute").c_str()), 0);
    ASSERT_EQ(::symlink("sub", (d + "/to-sub").c_str()), 0);
    ASSERT_EQ(::symlink("loop", (d + "/loop").c_str()), 0);

    struct Case {
        const char* name;
        std::string path;
        std::string outcome;
    };
    const Case cases[] = {
        {"plain", d + "/core", "opened"},
        {"repeated slashes and dots", "//" + d.substr(1) + "/./sub/..//core", "opened"},
        {"relative link to the parent", d + "/sub/up", "opened"},
        {"absolute link", d + "/absolute", "opened"},
        {"link to a directory, then a name", d + "/to-sub/up", "opened"},
        {"link to a directory, then ..", d + "/to-sub/../core", "opened"},
        {"a file taken for a directory", d + "/core/", hub_test::os_error(ENOTDIR)},
        {"a name under a file", d + "/core/x", hub_test::os_error(ENOTDIR)},
        {"a directory", d + "/sub", hub_test::os_error(EACCES)},
        {"a directory with a slash", d + "/sub/", hub_test::os_error(EACCES)},
        {"the root", "/", hub_test::os_error(EACCES)},
        {"missing", d + "/missing", hub_test::os_error(ENOENT)},
        {"a link to itself", d + "/loop", hub_test::os_error(ELOOP)},
        {"empty", "", hub_test::os_error(ENOENT)},
    };
    for (const Case& c : cases) EXPECT_EQ(outcome(c.path), c.outcome) << c.name << ": " << c.path;

    // A relative path starts at the working directory, whose way is judged like any other.
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir((d + "/sub").c_str()), 0);
    EXPECT_EQ(outcome("up"), "opened");
    EXPECT_EQ(outcome("../core"), "opened");
    ASSERT_EQ(::chdir(cwd), 0);
}

}  // namespace
}  // namespace service::hub
