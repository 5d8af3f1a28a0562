// The check before every launch: the file at a path opened once, judged from its descriptor (only
// a file that root alone can change goes on), digested and compared with the approved digest.
// What is launched is the descriptor that was digested.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "hub/launcher.hpp"
#include "os/launch_error.hpp"

namespace service::hub {

// Why a file is not launched.
struct Refusal {
    // Both digests, the file's empty when it could not be opened or read, or others may not read
    // it; or the sentence of a file refused before its digest (file_trust.hpp).
    std::string text;
    std::optional<LaunchError> unopened;  // why the file could not be opened, if it could not
};

}  // namespace service::hub
