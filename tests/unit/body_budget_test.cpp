// A body's buffer: its bytes are charged to its user's share as they arrive, the buffer never
// runs far ahead of them, and every byte charged comes back however the body ends.
#include "http/body_budget.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using service::http::BudgetedBytes;
using service::http::Shares;

TEST(BodyBudget, BodiesAreChargedWhatTheyReceiveAndGiveItBack) {
    Shares bodies(1 << 20, 256 * 1024);
    const std::string kib(1024, 'x');
    {
        BudgetedBytes declared(bodies, 1, 100 * 1024);
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(declared.append(kib)) << i;
        EXPECT_EQ(bodies.held(), 100u * 1024) << "the bytes received, not the buffer";
        EXPECT_EQ(declared.take().size(), 100u * 1024);
        EXPECT_EQ(bodies.held(), 0u);  // taken whole: its charge is back
    }
    {
        // One user's bodies stop at its share, to the byte, and nothing past it is appended;
        // another user's body is received meanwhile.
        auto first = std::make_unique<BudgetedBytes>(bodies, 1, 1 << 20);
        BudgetedBytes second(bodies, 1, 1 << 20);
        std::size_t appended = 0;
        while (first->append(kib)) appended += kib.size();
        EXPECT_EQ(appended, 256u * 1024);
        EXPECT_EQ(first->size(), appended);
        EXPECT_FALSE(second.append(kib));
        BudgetedBytes other_user(bodies, 2, 1 << 20);
        EXPECT_TRUE(other_user.append(kib));
        first.reset();  // a body dropped unfinished gives its charge back too
        EXPECT_TRUE(second.append(kib));
    }
    EXPECT_EQ(bodies.held(), 0u);
    BudgetedBytes undrawn;  // draws on nothing: holds nothing
    EXPECT_FALSE(undrawn.append(kib));
}

}  // namespace
