// The memory a start and a core's output take: a fixed buffer each, whatever the size of the file
// digested or the amount a core writes.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "hub/digest.hpp"
#include "hub/output_reader.hpp"
#include "hub_fixture.hpp"

namespace service::hub {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// What a start may take beside the buffer: the first pages of its threads' stacks and of their
// allocator arenas. Sanitizers add shadow memory and caches of their own for each new thread; a
// file or a stream held in memory would still show.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr std::size_t kSlackKib = 16 * 1024;
#else
constexpr std::size_t kSlackKib = 2 * 1024;
#endif

// SHA-256 of 1 GiB of zero bytes, the largest file a start digests (limits::kProgramBytes).
constexpr std::string_view kOneGibibyteOfZeros =
    "49bc20df15e412a64472421e13fe86ff1c5165e18b2afccf160d4dc19fe68a14";

class MemoryBound : public hub_test::HubTest {
  protected:
    void SetUp() override {
        HubTest::SetUp();
        // Where the peak cannot be reset (macOS keeps it for the life of the task), it still
        // bounds this case's growth when the case has the process to itself, as under ctest; an
        // earlier peak could only make the growth look larger.
        if (!test_support::reset_peak_resident() &&
            testing::UnitTest::GetInstance()->test_to_run_count() > 1)
            GTEST_SKIP() << "the peak cannot be reset here: run this case alone in its process "
                            "(ctest does)";
        baseline_kib_ = test_support::resident_kib(::getpid());
    }

    // The peak since SetUp, above what was resident then.
    std::size_t growth_kib() const {
        const std::size_t peak = test_support::peak_resident_kib();
        return peak - std::min(baseline_kib_, peak);
    }

    std::size_t baseline_kib_ = 0;
};

// A file of `size` bytes at `path`, all a hole, removed with its owner. A hole reads as zeros
// and costs no disk.
struct SparseFile {
    SparseFile(std::string at, off_t size) : path(std::move(at)) {
        const base::UniqueFd fd(
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0755));
        created = fd.get() >= 0 && ::ftruncate(fd.get(), size) == 0;
    }
    ~SparseFile() { ::unlink(path.c_str()); }

    const std::string path;
    bool created = false;
};

TEST_F(MemoryBound, DigestOfTheLargestFileTakesOnlyItsBuffer) {
    static_assert(limits::kProgramBytes == 1L << 30);
    const SparseFile big(dir_.file("sparse"), 1L << 30);
    ASSERT_TRUE(big.created) << std::strerror(errno);

    EXPECT_EQ(start({big.path, "", std::nullopt}),
              hub_test::refusal(std::string(kOneGibibyteOfZeros), token_));
    EXPECT_LE(growth_kib(), limits::kDigestRingDepth * limits::kDigestReadSize / 1024 + kSlackKib);
}

TEST_F(MemoryBound, ACoreWritingFlatOutForTenSecondsTakesOnlyTheReadersBuffer) {
    ::setenv("CORE_LINES", "1000000000000", 1);  // more than it can write in the time
    ASSERT_EQ(start({core_, "", std::nullopt}), "");

    // Not a wait for an event: the core is to write for this long. The peak is checked each
    // second, so that growth fails the test when it happens.
    for (int second = 1; second <= 10; ++second) {
        std::this_thread::sleep_for(1s);
        ASSERT_LE(growth_kib(), limits::kReaderReadSize / 1024 + kSlackKib)
            << "after " << second << " s";
    }

    // The core was writing all along: the ring holds lines far past its first hundred.
    const std::string body = *hub().logs_body();
    const std::size_t newest = body.rfind('\n', body.size() - 2) + 1;
    EXPECT_GT(std::stol(body.substr(newest)), 10'000) << body.substr(newest);
}

}  // namespace
}  // namespace service::hub
