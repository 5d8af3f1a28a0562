// The log ring: its cap, its order, the entry format, batches, and the joined body of GET /logs.
#include "hub/log_ring.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "hub_test_support.hpp"

namespace service::hub {
namespace {

// A fresh ring for each case.
class LogRingTest : public ::testing::Test {
  protected:
    std::vector<std::string> log_entries() { return hub_test::log_entries(ring_); }

    LogRing ring_;
};

// Both ends are included: entries_of(151, 250) gives 100 entries.
std::vector<std::string> entries_of(int first, int last) {
    std::vector<std::string> entries;
    for (int i = first; i <= last; ++i) entries.push_back(std::to_string(i) + "\n");
    return entries;
}

TEST_F(LogRingTest, StartsEmpty) {
    EXPECT_EQ(*ring_.body(), "");
}

TEST_F(LogRingTest, JoinsEntriesWithOneLineFeedBetween) {
    ring_.add("x");
    EXPECT_EQ(*ring_.body(), "x\n");
    ring_.add("y");
    ring_.add("");
    ring_.add("tail \r");
    // An empty message still takes its own LF and a separator, so four LFs stand between "y" and
    // "tail".
    EXPECT_EQ(*ring_.body(), "x\n\ny\n\n\n\ntail \r\n");
}

TEST_F(LogRingTest, KeepsTheNewestHundredInOrder) {
    for (int i = 1; i <= 250; ++i) {
        ring_.add(std::to_string(i));
        // Exactly at the cap nothing may have been dropped yet; the first entry goes with the
        // 101st message.
        if (i == 100) {
            ASSERT_EQ(log_entries().front(), "1\n");
        }
    }
    const auto entries = log_entries();
    ASSERT_EQ(entries.size(), limits::kLogEntries);
    EXPECT_EQ(entries, entries_of(151, 250));
}

TEST_F(LogRingTest, ABatchEntersInOrderAndOnlyItsNewestHundredStay) {
    const std::vector<std::string> texts = {"1", "2", "3"};
    ring_.add_all(std::vector<std::string_view>(texts.begin(), texts.end()));
    EXPECT_EQ(log_entries(), entries_of(1, 3));

    std::vector<std::string> many;
    for (int i = 1; i <= 250; ++i) many.push_back(std::to_string(i));
    // The batch holds views into `many`, which must therefore outlive the call. It is larger than
    // the ring, so 1 to 150 do not stay.
    ring_.add_all(std::vector<std::string_view>(many.begin(), many.end()));
    EXPECT_EQ(log_entries(), entries_of(151, 250));

    ring_.add_all(std::vector<std::string_view>(texts.begin(), texts.end()));
    // Three new entries push out the three oldest, 151 to 153.
    auto expected = entries_of(154, 250);
    for (const std::string& text : texts) expected.push_back(text + "\n");
    EXPECT_EQ(log_entries(), expected);
}

TEST_F(LogRingTest, SlotsLeftByLongEntriesHoldOnlyTheirNewEntry) {
    const std::string long_line(100000, 'x');
    for (std::size_t i = 0; i < limits::kLogEntries; ++i) ring_.add(long_line);
    // As many short entries as there are slots replace every long one; any leftover of the old
    // text would show in the comparison.
    for (std::size_t i = 0; i < limits::kLogEntries; ++i) ring_.add("a");
    EXPECT_EQ(log_entries(), std::vector<std::string>(limits::kLogEntries, "a\n"));
}

TEST_F(LogRingTest, TheBodyIsSharedUntilTheRingChanges) {
    ring_.add("x");
    const auto first = ring_.body();
    // Compares pointers, not text: an unchanged ring hands out the very same body.
    EXPECT_EQ(ring_.body(), first);
    ring_.add("y");
    const auto second = ring_.body();
    EXPECT_NE(second, first);
    // A body already handed out keeps its text when the ring changes, so a holder can go on
    // reading it.
    EXPECT_EQ(*first, "x\n");
    EXPECT_EQ(*second, "x\n\ny\n");
}

TEST_F(LogRingTest, ConcurrentAppendsEachAddOneEntry) {
    // 80 entries in all stay below the ring's cap of 100, so a missing one can only be a lost
    // append.
    constexpr int kThreads = 4, kEach = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t] {
            // Numbers from different threads never meet: thread 0 adds 0 to 19, thread 3 adds 300
            // to 319.
            for (int i = 0; i < kEach; ++i) ring_.add(std::to_string(t * 100 + i));
        });
    for (auto& thread : threads) thread.join();
    auto entries = log_entries();
    ASSERT_EQ(entries.size(), std::size_t{kThreads * kEach});
    // The threads interleave in no fixed order, and std::unique finds only adjacent duplicates, so
    // the entries are sorted first.
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(std::unique(entries.begin(), entries.end()), entries.end());
}

}  // namespace
}  // namespace service::hub
