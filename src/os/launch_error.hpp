// Why a core was not launched.
#pragma once

#include <string>

namespace service::os {

// An errno-style number, or a message of its own.
struct LaunchError {
    int code = 0;         // the error number; 0 when `message` says it all
    std::string message;  // used only when `code` is 0

    static LaunchError from_errno(int code) { return {code, {}}; }
    static LaunchError with_text(std::string message) { return {0, std::move(message)}; }

    // strerror(code) + " (os error N)", or the message itself.
    std::string text() const;
};

}  // namespace service::os
