// Opening, digesting and approving an executable, and the text of a refusal.
#include "hub/approval.hpp"

#include <string_view>

#include "hub/digest.hpp"
#include "hub/hub.hpp"

namespace service::hub {

namespace {

std::string refusal_message(std::string_view computed, std::string_view approved) {
    std::string message = "The SHA256 hash of the program requesting execution is: ";
    message += computed;
    message += ". The helper program only allows execution of applications with the SHA256 hash: ";
    message += approved;
    message += ".";
    return message;
}

}  // namespace

std::variant<Executable, Refusal> Hub::approve_executable(const std::string& path) {
    auto opened = open_executable(path);
    if (auto* error = std::get_if<LaunchError>(&opened)) {
        // A file that cannot be opened has the empty digest, which never matches.
        return Refusal{refusal_message("", expected_token()), std::move(*error)};
    }
    auto& exe = std::get<Executable>(opened);
    const std::string digest = fd_digest(exe.fd.get());
    const std::string approved = expected_token();
    if (digest != approved) return Refusal{refusal_message(digest, approved), std::nullopt};
    return std::move(exe);
}

}  // namespace service::hub
