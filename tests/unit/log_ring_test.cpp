// The log ring: its cap, its order, the entry format and the joined body of GET /logs.
#include <gtest/gtest.h>

#include <thread>

#include "service/hub/log_ring.hpp"

namespace service::hub {
namespace {

// The ring is shared by the whole process and nothing here clears it, so the exact contents
// expected need each test to start with an empty ring, as in a process of its own.
TEST(LogRing, StartsEmpty) { EXPECT_EQ(logs_snapshot(), ""); }

TEST(LogRing, JoinsEntriesWithOneLineFeedBetween) {
    log_message("x");
    EXPECT_EQ(logs_snapshot(), "x\n");
    log_message("y");
    log_message("");
    log_message("tail \r");
    // The empty message still makes an entry, a lone LF, with a separating LF on either side:
    // hence four in a row after "y".
    EXPECT_EQ(logs_snapshot(), "x\n\ny\n\n\n\ntail \r\n");
}

TEST(LogRing, KeepsTheNewestHundredInOrder) {
    for (int i = 1; i <= 250; ++i) {
        log_message(std::to_string(i));
        // Exactly 100 entries must still fit, so the first is dropped only by the 101st.
        if (i == 100) {
            ASSERT_EQ(logs_entries().front(), "1\n");
        }
    }
    const auto entries = logs_entries();
    ASSERT_EQ(entries.size(), kLogCapacity);
    // Of 250 messages the last 100 stay, so index 0 holds 151 and index 99 holds 250.
    for (std::size_t i = 0; i < entries.size(); ++i)
        EXPECT_EQ(entries[i], std::to_string(151 + i) + "\n");
}

TEST(LogRing, ConcurrentAppendsEachAddOneEntry) {
    constexpr int kThreads = 4, kEach = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            // Numbers never overlap between threads (thread 3 writes 300 to 319), and 80 in all
            // stay under the cap.
            for (int i = 0; i < kEach; ++i) log_message(std::to_string(t * 100 + i));
        });
    for (auto& thread : threads) thread.join();
    auto entries = logs_entries();
    ASSERT_EQ(entries.size(), std::size_t{kThreads * kEach});
    std::sort(entries.begin(), entries.end());
    // Sorting puts equal entries side by side, where std::unique would find them.
    EXPECT_EQ(std::unique(entries.begin(), entries.end()), entries.end());
}

}  // namespace
}  // namespace service::hub
