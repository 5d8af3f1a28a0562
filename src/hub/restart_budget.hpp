// The restart budget: the automatic relaunches that still count against limits::kRelaunches in
// limits::kRelaunchWindow, on the monotonic clock. A plain value: its owner guards it.
#pragma once

#include <chrono>
#include <deque>

namespace service::hub {

// An instant of the monotonic clock that the restart budget counts in.
using Instant = std::chrono::steady_clock::time_point;

class RestartBudget {
  public:
    // Drops instants at least kRelaunchWindow (whole seconds) older than `now`, refuses while
    // kRelaunches remain, otherwise records `now` and allows.
    bool allow(Instant now);
    // Forgets every relaunch: a start begins afresh.
    void clear() { recorded_.clear(); }
    // The relaunches that still count, oldest first.
    const std::deque<Instant>& recorded() const { return recorded_; }

  private:
    std::deque<Instant> recorded_;
};

}  // namespace service::hub
