// The text of a launch error.
#include "os/launch_error.hpp"

#include <cstring>

namespace service::os {

std::string LaunchError::text() const {
    if (code == 0) return message;
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

}  // namespace service::os
