// File digests against the system's sha256sum, the empty digest for unreadable paths, and the
// refusal message.
#include "service/hub/digest.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "hub_test_support.hpp"
#include "service/hub/unique_fd.hpp"

namespace service::hub {
namespace {

using hub_test::TempDir;

// Holds file_digest and fd_digest against the sha256sum program, run through a shell, so that the
// expected value comes from separate code. Files of chosen sizes are written to a temporary
// directory and hashed both ways. Paths that cannot be hashed must give an empty string, and
// refusal_message must match its whole sentence.
std::string sha256sum(const std::string& path) {
    std::string output;
    FILE* pipe = ::popen(("sha256sum '" + path + "'").c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    ::pclose(pipe);
    // The 64 hex digits come first, before the file name; a command that printed nothing gives an
    // empty string.
    return output.substr(0, 64);
}

TEST(FileDigest, MatchesSha256sumAroundTheBufferSize) {
    TempDir dir;
    for (const std::size_t size : {0ul, 1ul, 4095ul, 4096ul, 4097ul, (1ul << 20) + 13}) {
        std::string content(size, '\0');
        // The values run 3, 10, 17 and so on, cut to one byte, and go through all 256 before
        // repeating.
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 + 3);
        const std::string path = dir.file("f" + std::to_string(size));
        hub_test::write_file(path, content);

        const std::string expected = sha256sum(path);
        // Stops before an empty expected value could match an empty digest.
        ASSERT_EQ(expected.size(), 64u);
        EXPECT_EQ(file_digest(path), expected) << size << " bytes";
        const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        EXPECT_EQ(fd_digest(fd.get()), expected) << size << " bytes, from a descriptor";
    }
}

TEST(FileDigest, IsEmptyWhenTheFileCannotBeOpenedOrReadOrIsNoRegularFile) {
    TempDir dir;
    hub_test::write_file(dir.file("real"), "x");
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0644), 0);
    // Elements are std::string, since a C string would lose the NUL appended below.
    const std::string cases[] = {
        dir.file("missing"),
        dir.path().string(),                      // opens, but reading fails
        dir.file("real") + std::string(1, '\0'),  // a NUL byte must not cut the path short
        "",
        dir.file("fifo"),  // nobody writes: opening must not wait for a writer
        "/dev/zero",       // reading would never end
    };
    for (const std::string& path : cases) EXPECT_EQ(file_digest(path), "") << path;
}

TEST(RefusalMessage, NamesBothDigests) {
    EXPECT_EQ(refusal_message("ab12", "cd34"),
              "The SHA256 hash of the program requesting execution is: ab12. The helper program "
              "only allows execution of applications with the SHA256 hash: cd34.");
    EXPECT_EQ(refusal_message("", "cd34"),
              "The SHA256 hash of the program requesting execution is: . The helper program only "
              "allows execution of applications with the SHA256 hash: cd34.");
}

}  // namespace
}  // namespace service::hub
