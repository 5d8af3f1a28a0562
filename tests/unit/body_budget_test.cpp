// The budget of unfinished bodies: what a body's buffer takes from it, and that every byte taken
// comes back however the body ends.
#include "http/body_budget.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using service::http::BodyBudget;
using service::http::BudgetedBytes;

TEST(BodyBudget, BodiesTakeTheirBuffersAndGiveThemBack) {
    BodyBudget budget(1 << 20);
    const std::string kib(1024, 'x');
    {
        BudgetedBytes declared(budget, 100 * 1024);  // grows no further than its declared length
        for (int i = 0; i < 100; ++i) ASSERT_TRUE(declared.append(kib)) << i;
        EXPECT_GE(budget.held(), 100u * 1024);
        EXPECT_LE(budget.held(), 100u * 1024 + 64);
        EXPECT_EQ(declared.take().size(), 100u * 1024);
        EXPECT_EQ(budget.held(), 0u);  // taken whole: its share is back
    }
    {
        // Bodies that together outgrow the budget: the one that would pass it is refused, and
        // nothing is appended.
        auto first = std::make_unique<BudgetedBytes>(budget, 1 << 20);
        BudgetedBytes second(budget, 1 << 20);
        std::size_t appended = 0;
        while (first->append(kib)) appended += kib.size();
        EXPECT_GE(appended, 256u * 1024);  // doubling left it at least a quarter of the budget
        EXPECT_EQ(first->size(), appended);
        EXPECT_LE(budget.held(), std::size_t{1} << 20);
        while (second.append(kib)) {
        }
        EXPECT_LE(budget.held(), std::size_t{1} << 20);
        first.reset();  // a body dropped unfinished gives its share back too
        EXPECT_TRUE(second.append(kib));
    }
    EXPECT_EQ(budget.held(), 0u);
    BudgetedBytes undrawn;  // draws on no budget: holds nothing
    EXPECT_FALSE(undrawn.append(kib));
}

}  // namespace
