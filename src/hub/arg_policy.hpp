// The argument policy: the only shape of `args` a client may ask for (-d and -f, each with a
// value).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace service::hub {

// Nothing when the list is acceptable, else the reason for the first fault from the left.
std::optional<std::string> check_args(const std::vector<std::string>& args);

}  // namespace service::hub
