// The check before every launch: the file at a path opened once, digested and compared with the
// approved digest. What is launched is the descriptor that was digested.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "hub/launcher.hpp"
#include "os/launch_error.hpp"

namespace service::hub {

// Why a file is not launched.
struct Refusal {
    std::string text;  // both digests, the file's empty when it could not be opened or read
    std::optional<LaunchError> unopened;  // why the file could not be opened, if it could not
};

}  // namespace service::hub
