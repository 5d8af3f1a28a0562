// The restart budget with injected instants: the window's whole seconds, its count, instants out
// of order, and crashes spread so that relaunches never stop.
#include "hub/restart_budget.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace service::hub {
namespace {

using namespace std::chrono_literals;

// Feeds restart budgets instants counted from one arbitrary start, so the sixty-second window is
// tested without waiting. Each table row seeds a fresh budget, asks once more, then compares both
// the answer and the instants still recorded. The other tests drive longer runs: steady spacing, a
// slightly tighter one, and a budget that is cleared.
struct BudgetCase {
    const char* name;
    std::vector<std::chrono::milliseconds> recorded;  // relaunches already allowed, in order
    std::chrono::milliseconds now;
    bool allowed;
    std::vector<std::chrono::milliseconds> after;  // the relaunches that count afterwards
};

TEST(RestartBudget, CountsRelaunchesOfTheLastSixtyWholeSeconds) {
    const BudgetCase cases[] = {
        {"first relaunch", {}, 0ms, true, {0ms}},
        {"two recent", {0ms, 1s}, 2s, true, {0ms, 1s, 2s}},
        {"three recent", {1s, 3s, 5s}, 7s, false, {1s, 3s, 5s}},
        {"59.999 s is not 60 whole seconds", {0ms, 1s, 2s}, 59999ms, false, {0ms, 1s, 2s}},
        {"exactly 60 s expires", {0ms, 1s, 2s}, 60s, true, {1s, 2s, 60s}},
        {"worked timeline at 62 s", {1s, 3s, 5s}, 62s, true, {3s, 5s, 62s}},
        {"all expired", {0ms, 1s, 2s}, 200s, true, {200s}},
        {"an instant after now stops the removal", {90s, 91s, 92s}, 10s, false, {90s, 91s, 92s}},
        {"a later front keeps older ones behind it", {30s, 0ms}, 70s, true, {30s, 0ms, 70s}},
    };
    const Instant t0 = std::chrono::steady_clock::now();
    for (const BudgetCase& c : cases) {
        RestartBudget budget;
        // Seeding goes through allow itself, so a row's recorded instants must each be allowed in
        // turn.
        for (auto at : c.recorded) ASSERT_TRUE(budget.allow(t0 + at)) << c.name;
        EXPECT_EQ(budget.allow(t0 + c.now), c.allowed) << c.name;
        std::deque<Instant> expected;
        for (auto at : c.after) expected.push_back(t0 + at);
        // A refusal must leave the list untouched: asking at 7 s with 1, 3 and 5 s recorded adds
        // nothing.
        EXPECT_EQ(budget.recorded(), expected) << c.name;
    }
}

TEST(RestartBudget, CrashesSpreadOverTheWindowAreRelaunchedIndefinitely) {
    const Instant t0 = std::chrono::steady_clock::now();
    RestartBudget spread, packed;
    // At i = 3 the instant is 60 s and the one at 0 s expires, so two remain and the call passes;
    // later steps repeat this.
    for (int i = 0; i < 50; ++i) EXPECT_TRUE(spread.allow(t0 + i * 20s)) << i;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(packed.allow(t0 + i * 19999ms)) << i;
    // 3 * 19999 ms is 59.997 s, or 59 whole seconds, so all three still count.
    EXPECT_FALSE(packed.allow(t0 + 3 * 19999ms));
}

TEST(RestartBudget, ClearedItAllowsAFullBudgetAgain) {
    const Instant t0 = std::chrono::steady_clock::now();
    RestartBudget budget;
    // Equal instants count separately: three at t0 use up the budget.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(budget.allow(t0));
    ASSERT_FALSE(budget.allow(t0));
    budget.clear();
    EXPECT_TRUE(budget.recorded().empty());
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(budget.allow(t0)) << i;
}

}  // namespace
}  // namespace service::hub
