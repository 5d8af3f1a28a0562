// The log ring: its cap, its order, the entry format, batches, and the joined body of GET /logs.
#include <gtest/gtest.h>

#include <thread>

#include "hub/hub.hpp"
#include "hub_test_support.hpp"

namespace service::hub {
namespace {

// A fresh ring for each case, under the names the hub's own code uses.
class LogRing : public ::testing::Test {
  protected:
    void log_message(std::string_view message) { hub_.log_message(message); }
    void log_messages(std::span<const std::string_view> messages) { hub_.log_messages(messages); }
    std::shared_ptr<const std::string> logs_body() { return hub_.logs_body(); }
    std::vector<std::string> log_entries() { return hub_test::log_entries(hub_); }

    Hub hub_{std::nullopt};
};

std::vector<std::string> entries_of(int first, int last) {
    std::vector<std::string> entries;
    for (int i = first; i <= last; ++i) entries.push_back(std::to_string(i) + "\n");
    return entries;
}

TEST_F(LogRing, StartsEmpty) {
    EXPECT_EQ(*logs_body(), "");
}

TEST_F(LogRing, JoinsEntriesWithOneLineFeedBetween) {
    log_message("x");
    EXPECT_EQ(*logs_body(), "x\n");
    log_message("y");
    log_message("");
    log_message("tail \r");
    EXPECT_EQ(*logs_body(), "x\n\ny\n\n\n\ntail \r\n");
}

TEST_F(LogRing, KeepsTheNewestHundredInOrder) {
    for (int i = 1; i <= 250; ++i) {
        log_message(std::to_string(i));
        if (i == 100) {
            ASSERT_EQ(log_entries().front(), "1\n");
        }
    }
    const auto entries = log_entries();
    ASSERT_EQ(entries.size(), limits::kLogEntries);
    EXPECT_EQ(entries, entries_of(151, 250));
}

TEST_F(LogRing, ABatchEntersInOrderAndOnlyItsNewestHundredStay) {
    const std::vector<std::string> texts = {"1", "2", "3"};
    log_messages(std::vector<std::string_view>(texts.begin(), texts.end()));
    EXPECT_EQ(log_entries(), entries_of(1, 3));

    std::vector<std::string> many;
    for (int i = 1; i <= 250; ++i) many.push_back(std::to_string(i));
    log_messages(std::vector<std::string_view>(many.begin(), many.end()));
    EXPECT_EQ(log_entries(), entries_of(151, 250));

    log_messages(std::vector<std::string_view>(texts.begin(), texts.end()));
    auto expected = entries_of(154, 250);
    for (const std::string& text : texts) expected.push_back(text + "\n");
    EXPECT_EQ(log_entries(), expected);
}

TEST_F(LogRing, SlotsLeftByLongEntriesHoldOnlyTheirNewEntry) {
    const std::string long_line(100000, 'x');
    for (std::size_t i = 0; i < limits::kLogEntries; ++i) log_message(long_line);
    for (std::size_t i = 0; i < limits::kLogEntries; ++i) log_message("a");
    EXPECT_EQ(log_entries(), std::vector<std::string>(limits::kLogEntries, "a\n"));
}

TEST_F(LogRing, TheBodyIsSharedUntilTheRingChanges) {
    log_message("x");
    const auto first = logs_body();
    EXPECT_EQ(logs_body(), first);
    log_message("y");
    const auto second = logs_body();
    EXPECT_NE(second, first);
    EXPECT_EQ(*first, "x\n");
    EXPECT_EQ(*second, "x\n\ny\n");
}

TEST_F(LogRing, ConcurrentAppendsEachAddOneEntry) {
    constexpr int kThreads = 4, kEach = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t] {
            for (int i = 0; i < kEach; ++i) log_message(std::to_string(t * 100 + i));
        });
    for (auto& thread : threads) thread.join();
    auto entries = log_entries();
    ASSERT_EQ(entries.size(), std::size_t{kThreads * kEach});
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(std::unique(entries.begin(), entries.end()), entries.end());
}

}  // namespace
}  // namespace service::hub
