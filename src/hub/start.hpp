// The start operation behind POST /start.
#pragma once

#include <string>

#include "hub/start_params.hpp"

namespace service::hub {

// Checks, stops the running core, launches the new one and starts its supervisor. Blocks.
// Returns the reply text: empty when launched, else why nothing was launched.
std::string start(StartParams params);

}  // namespace service::hub
