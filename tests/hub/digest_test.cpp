// Digests against the system's sha256sum whichever way the file is read, and the approval check
// before a launch: which files pass, and the refusal for those that do not.
#include "hub/digest.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstdio>
#include <thread>

#include "approval_cases.hpp"
#include "base/unique_fd.hpp"
#include "hub/approval.hpp"
#include "hub/file_trust.hpp"
#include "hub/hub.hpp"
#include "hub_test_support.hpp"
#include "support/refusal_texts.hpp"

namespace service::hub {
namespace {

using hub_test::TempDir;

std::string sha256sum(const std::string& path) {
    std::string output;
    FILE* pipe = ::popen(("sha256sum '" + path + "'").c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    ::pclose(pipe);
    return output.substr(0, 64);
}

// Every way of reading, by name.
struct Way {
    DigestReads reads;
    const char* name;
};
constexpr Way kEveryWay[] = {
    {DigestReads::chosen, "chosen"},
    {DigestReads::plain, "plain"},
    {DigestReads::overlapped, "overlapped"},
};

// Every way of reading gives the bytes to the hash once each, in file order: around the block
// size, around the ring's whole size, and with blocks so small that the ring turns over hundreds
// of times.
TEST(FileDigest, MatchesSha256sumWhateverTheWayAndTheBlockSize) {
    constexpr std::size_t block = limits::kDigestReadSize;
    constexpr std::size_t ring = limits::kDigestRingDepth * block;
    struct Case {
        std::size_t size;
        std::size_t read_size;
    };
    const Case cases[] = {
        {0, block},     {1, block},         {63, block},
        {64, block},    {65, block},        {block - 1, block},
        {block, block}, {block + 1, block}, {ring - 1, block},
        {ring, block},  {ring + 1, block},  {3 * ring + 13, block},
        {10'000, 64},   {10'000, 7},        {20 * block + 5, block},
    };
    TempDir dir;
    for (const Case& c : cases) {
        std::string content(c.size, '\0');
        for (std::size_t i = 0; i < c.size; ++i) content[i] = static_cast<char>(i * 7 + 3);
        const std::string path = dir.file("f" + std::to_string(c.size));
        hub_test::write_file(path, content);
        const std::string expected = sha256sum(path);
        ASSERT_EQ(expected.size(), 64u);

        for (const auto& [reads, way] : kEveryWay) {
            const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
            EXPECT_EQ(fd_digest(fd.get(), c.read_size, reads), expected)
                << c.size << " bytes read " << c.read_size << " at a time, " << way;
        }
        EXPECT_EQ(memory_digest(reinterpret_cast<const unsigned char*>(content.data()), c.size),
                  expected)
            << c.size << " bytes in memory";
    }
}

// A read that fails, at once or after some blocks were hashed, leaves no digest and no thread.
// Reading this process's own memory through /proc/self/mem, a regular file there, fails where
// nothing is mapped: the test maps blocks and unmaps those after them. No other system gives a
// regular file whose reads fail part way on demand.
TEST(FileDigest, AFailedReadGivesNoDigestAndLeavesNoThread) {
    const base::UniqueFd probe(::open("/proc/self/mem", O_RDONLY | O_CLOEXEC));
    if (probe.get() < 0) GTEST_SKIP() << "no /proc/self/mem here";
    constexpr std::size_t block = 4096;
    constexpr std::size_t mapped_blocks = 4 * limits::kDigestRingDepth + 1;
    const std::size_t total = (mapped_blocks + 4) * block;
    void* pages = ::mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANON, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    auto* bytes = static_cast<unsigned char*>(pages);
    ASSERT_EQ(::munmap(bytes + mapped_blocks * block, total - mapped_blocks * block), 0);
    // A thread started and joined first: a sanitizer's runtime starts a thread of its own with
    // the process's second one, and keeps it.
    std::thread([] {}).join();
    const int threads = test_support::thread_count();

    struct Case {
        const char* name;
        const unsigned char* from;
    };
    const Case cases[] = {
        {"after some blocks", bytes},
        {"at the first read", bytes + mapped_blocks * block},
    };
    for (const Case& c : cases) {
        for (const auto& [reads, way] : kEveryWay) {
            const base::UniqueFd fd(::open("/proc/self/mem", O_RDONLY | O_CLOEXEC));
            ASSERT_GE(fd.get(), 0);
            ASSERT_EQ(::lseek(fd.get(), reinterpret_cast<off_t>(c.from), SEEK_SET),
                      reinterpret_cast<off_t>(c.from));
            EXPECT_EQ(fd_digest(fd.get(), block, reads), "") << c.name << ", " << way;
            // The helper is joined before the digest returns; the kernel may list it for a moment
            // longer.
            EXPECT_TRUE(hub_test::eventually([&] {
                return test_support::thread_count() == threads;
            })) << c.name
                << ", " << way;
        }
    }
    ::munmap(bytes, mapped_blocks * block);
}

struct RefusalCase {
    const char* name;
    std::string path;
    std::string computed;                 // the file's digest in the refusal
    std::optional<std::string> unopened;  // the open error's text, when it cannot be opened
};

TEST(ApproveExecutable, RefusesAnyFileButTheApprovedOneAndSaysWhy) {
    TempDir dir;
    const std::string approved = dir.file("approved"), other = dir.file("other");
    hub_test::write_file(approved, "the approved core", 0755);
    hub_test::write_file(other, "another file", 0755);
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);
    const std::string token = sha256sum(approved);

    const RefusalCase cases[] = {
        {"other file", other, sha256sum(other), std::nullopt},
        {"missing", dir.file("missing"), "", hub_test::os_error(ENOENT)},
        {"empty path", "", "", hub_test::os_error(ENOENT)},
        // A NUL byte must not cut the path short to the approved file.
        {"NUL byte", approved + std::string(1, '\0'), "", test_support::kNulByteText},
        // No regular file is opened for reading at all; each fails as its launch would.
        {"directory", dir.path(), "", hub_test::os_error(EACCES)},
        {"FIFO: opening must not wait for a writer", dir.file("fifo"), "",
         hub_test::os_error(EACCES)},
        {"device: reading would never end", "/dev/zero", "", hub_test::os_error(EACCES)},
    };
    for (const RefusalCase& c : cases) {
        auto checked = approve_executable(c.path, token);
        const auto* refusal = std::get_if<Refusal>(&checked);
        ASSERT_NE(refusal, nullptr) << c.name;
        EXPECT_EQ(refusal_text(*refusal, token), hub_test::refusal(c.computed, token)) << c.name;
        const auto* unopened = std::get_if<refused::NotOpened>(refusal);
        ASSERT_EQ(unopened != nullptr, c.unopened.has_value()) << c.name;
        if (c.unopened) {
            EXPECT_EQ(unopened->why.text(), *c.unopened) << c.name;
        }
    }

    // The approved file is handed over open, ready to launch.
    auto checked = approve_executable(approved, token);
    const auto* exe = std::get_if<Executable>(&checked);
    ASSERT_NE(exe, nullptr);
    struct stat opened, named;
    ASSERT_EQ(::fstat(exe->fd.get(), &opened), 0);
    ASSERT_EQ(::stat(approved.c_str(), &named), 0);
    EXPECT_EQ(opened.st_ino, named.st_ino);
    EXPECT_EQ(opened.st_dev, named.st_dev);

    // Digests compare as lowercase text: the approved one in capitals approves nothing.
    std::string upper = token;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(ch));
    checked = approve_executable(approved, upper);
    const auto* refusal = std::get_if<Refusal>(&checked);
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal_text(*refusal, upper), hub_test::refusal(token, upper));
}

// What the trust check reads from a real file, each refused with its sentence before a byte of
// it is read; the approved file refused when it is an interpreter script; and what is wrong with a
// file that others may not read kept out of its refusal.
TEST(ApproveExecutable, RefusesAFileAnotherUserCouldChangeOrAScript) {
    const hub_test::ApprovalPlace place;
    ASSERT_NE(place.nobody, nullptr);
    const TempDir& dir = place.dir;
    // The approved bytes under another name: the digest would pass.
    const auto approved_copy = [&](const std::string& name, mode_t mode) {
        hub_test::write_file(dir.file(name), hub_test::read_file(place.approved), mode);
        return dir.file(name);
    };
    const std::string script = "#!/bin/sh\necho ran >&2\n";
    const auto script_at = [&](const std::string& name, mode_t mode) {
        hub_test::write_file(dir.file(name), script, mode);
        test_support::pin_core_file(dir.file(name));
        return dir.file(name);
    };
    const std::string script_token =
        memory_digest(reinterpret_cast<const unsigned char*>(script.data()), script.size());

    place.expect_refused({
        {"owned by another user",
         [&] {
             const std::string path = approved_copy("theirs", 0755);
             EXPECT_EQ(::chown(path.c_str(), place.nobody->pw_uid, 0), 0);
             return path;
         },
         test_support::verdict_text(FileVerdict::not_root_owned)},
        {"group writable", [&] { return approved_copy("group", 0775); },
         test_support::verdict_text(FileVerdict::writable_by_others)},
        {"past the size bound",
         [&] {
             hub_test::write_file(dir.file("huge"), "", 0755);
             EXPECT_EQ(::truncate(dir.file("huge").c_str(), limits::kProgramBytes + 1), 0);
             return dir.file("huge");
         },
         test_support::verdict_text(FileVerdict::too_large)},
        {"another file others may not read: no digest shown",
         [&] {
             hub_test::write_file(dir.file("secret"), "1234", 0700);
             return dir.file("secret");
         },
         hub_test::refusal("", place.token)},
        {"the approved file, an interpreter script", [&] { return script_at("script", 0755); },
         test_support::kScriptText, script_token},
        {"the approved file, a script others may not read: nothing told",
         [&] { return script_at("secret-script", 0700); }, hub_test::refusal("", script_token),
         script_token},
    });

    // Root's own file that others may not read still launches when it is the approved one.
    test_support::unpin_core_file(place.approved);
    ASSERT_EQ(::chmod(place.approved.c_str(), 0700), 0);
    test_support::pin_core_file(place.approved);
    EXPECT_TRUE(
        std::holds_alternative<Executable>(approve_executable(place.approved, place.token)));
}

// The approved digest is TOKEN when it is set, not empty and UTF-8; else the built-in one.
TEST(ExpectedToken, TokenOrTheBuiltInDigest) {
    const std::string built_in = Hub(std::nullopt).expected_token();
    EXPECT_EQ(built_in.size(), 64u);
    EXPECT_EQ(Hub(std::string("abc")).expected_token(), "abc");
    EXPECT_EQ(Hub(std::string()).expected_token(), built_in);
    EXPECT_EQ(Hub(std::string("\xff")).expected_token(), built_in);
}

}  // namespace
}  // namespace service::hub
