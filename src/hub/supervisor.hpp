// The supervisor: polls the core of one start once a second and relaunches it within a budget.
#pragma once

#include <cstdint>

#include "hub/state.hpp"

namespace service::hub {

// Body of the supervisor thread of the start that handed out `epoch`. Returns once retired (by a
// stop or a later start), when it gives up, or when a relaunch fails.
void supervise(std::uint64_t epoch);

// The restart budget: drops instants at least 60 whole seconds older than `now`, refuses while 3
// remain, otherwise records `now` and allows.
bool allow_restart(Instant now);
// The same at the current instant of the monotonic clock, read under the budget's lock.
bool allow_restart();

}  // namespace service::hub
