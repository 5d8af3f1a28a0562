// What users share: each bound holds in total and per user, every amount comes back however it
// is let go, and memory goes back to the system when load falls to its mark.
#include "http/shares.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using service::http::Shares;
using service::http::trim_due;

TEST(Shares, RefusesPastEitherBoundAndTakesAgainOnceGivenBack) {
    Shares shares(5, 2);
    std::vector<Shares::Held> held;
    held.push_back(shares.take(1000, 1));
    held.push_back(shares.take(1000, 1));
    EXPECT_FALSE(shares.take(1000, 1)) << "a user's share is 2";
    // Other users, and connections whose user could not be told (counted as one), have theirs.
    held.push_back(shares.take(0, 1));
    held.push_back(shares.take(std::nullopt, 1));
    held.push_back(shares.take(std::nullopt, 1));
    EXPECT_FALSE(shares.take(std::nullopt, 1));
    EXPECT_FALSE(shares.take(2000, 1)) << "the whole is 5";
    for (const auto& h : held) EXPECT_TRUE(h);
    EXPECT_EQ(shares.held(), 5u);
    EXPECT_EQ(shares.held_by(1000), 2u);

    // Moved, the amount stays held; released or destroyed, it comes back.
    Shares::Held moved = std::move(held[0]);
    EXPECT_FALSE(shares.take(2000, 1));
    moved.release();
    EXPECT_TRUE(shares.take(2000, 1)) << "taken and given back at once";
    held.clear();
    EXPECT_EQ(shares.held(), 0u);
    EXPECT_EQ(shares.held_by(1000), 0u);

    // Past both bounds on purpose: counted all the same, and given back all the same.
    {
        Shares::Held over[3] = {shares.take_anyway(7, 2), shares.take_anyway(7, 2),
                                shares.take_anyway(7, 2)};
        EXPECT_EQ(shares.held(), 6u);
        EXPECT_FALSE(shares.take(8, 1));
    }
    EXPECT_EQ(shares.held(), 0u);
}

TEST(Shares, AnAmountGrowsWithinTheShareOfItsUser) {
    Shares bytes(100, 30);
    Shares::Held body = bytes.take(1, 0);
    ASSERT_TRUE(body) << "a hold of nothing is still a hold to grow";
    EXPECT_TRUE(body.grow(20));
    EXPECT_FALSE(body.grow(11)) << "past the user's share";
    EXPECT_EQ(body.amount(), 20u);
    EXPECT_TRUE(body.grow(10));
    Shares::Held other = bytes.take(2, 30);
    EXPECT_TRUE(other) << "another user's share is whole";
    body.release();
    EXPECT_FALSE(body.grow(1)) << "released: draws on nothing";
    EXPECT_EQ(bytes.held(), 30u);
}

TEST(TrimDue, OnlyAFallToTheMarkAfterARiseAboveIt) {
    const struct Case {
        std::size_t peak, now;
        bool due;
    } cases[] = {
        {0, 0, false},      // nothing ever held
        {8, 0, false},      // never above the mark: one client at a time never pays for it
        {9, 8, true},       // just above, back at the mark
        {250, 8, true},     // a peak far below any fraction-of-a-large-peak rule
        {250, 0, true},     // the service turns idle
        {250, 9, false},    // not yet down to the mark
        {100000, 5, true},  // whatever the peak
    };
    for (const auto& c : cases)
        EXPECT_EQ(trim_due(c.peak, c.now, 8), c.due) << c.peak << " -> " << c.now;
}

}  // namespace
