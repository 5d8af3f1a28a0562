// The restart budget's decision.
#include "hub/restart_budget.hpp"

#include "limits/limits.hpp"

namespace service::hub {

bool RestartBudget::allow(Instant now) {
    // An instant later than `now` has a negative age and stops the removal like a recent one.
    while (!recorded_.empty() && std::chrono::duration_cast<std::chrono::seconds>(
                                     now - recorded_.front()) >= limits::kRelaunchWindow) {
        recorded_.pop_front();
    }
    if (recorded_.size() >= limits::kRelaunches) return false;
    recorded_.push_back(now);
    return true;
}

}  // namespace service::hub
