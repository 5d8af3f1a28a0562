// The bound on starts in flight: in total and per client user, each place given back when its
// last copy goes.
#include "http/start_queue.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using service::http::StartQueue;

TEST(StartQueue, RefusesPastEitherBoundAndTakesAgainOnceAPlaceIsBack) {
    StartQueue queue(5, 2);
    std::vector<StartQueue::Place> held;
    held.push_back(queue.take(1000));
    held.push_back(queue.take(1000));
    EXPECT_FALSE(queue.take(1000)) << "a user's share is 2";
    // Other users, and connections whose user could not be told (counted as one), have theirs.
    held.push_back(queue.take(0));
    held.push_back(queue.take(std::nullopt));
    held.push_back(queue.take(std::nullopt));
    EXPECT_FALSE(queue.take(std::nullopt));
    EXPECT_FALSE(queue.take(2000)) << "the total is 5";
    for (const auto& place : held) EXPECT_TRUE(place);
    EXPECT_EQ(queue.held(), 5u);

    // A copy keeps the place; the last one gives it back.
    StartQueue::Place copy = held[0];
    held[0].reset();
    EXPECT_FALSE(queue.take(2000));
    copy.reset();
    EXPECT_TRUE(queue.take(2000)) << "taken and given back at once";
    EXPECT_TRUE(queue.take(1000) != nullptr);
    held.clear();
    EXPECT_EQ(queue.held(), 0u);
}

}  // namespace
