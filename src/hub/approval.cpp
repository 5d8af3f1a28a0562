// Opening, digesting and approving an executable, and the text of a refusal.
#include "hub/approval.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "hub/digest.hpp"
#include "hub/file_trust.hpp"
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
    const std::string& approved = expected_token();
    auto opened = open_executable(path);
    if (auto* error = std::get_if<LaunchError>(&opened)) {
        // A file that cannot be opened has the empty digest, which never matches.
        return Refusal{refusal_message("", approved), std::move(*error)};
    }
    auto& exe = std::get<Executable>(opened);
    // Judged before a byte is read: whoever may change the file could change it after its
    // digest, and a file beyond the bound would be read for too long.
    if (const FileVerdict verdict = judge_file(exe.facts, ::geteuid());
        verdict != FileVerdict::trusted) {
        return Refusal{std::string(verdict_message(verdict)), std::nullopt};
    }
    if (exe.hold_error == EAGAIN) return Refusal{kOpenForWritingMessage, std::nullopt};
    if (exe.hold_error != 0) {
        return Refusal{LaunchError::from_errno(exe.hold_error).text(), std::nullopt};
    }
    const std::string digest = fd_digest(exe.fd.get());
    if (digest != approved) {
        // The digest of a file that others may not read would tell them about its contents
        // (a short secret is found by trying every value): it is shown as for an unread file.
        const bool others_may_read = (exe.facts.mode & S_IROTH) != 0;
        return Refusal{refusal_message(others_may_read ? digest : "", approved), std::nullopt};
    }
    return std::move(exe);
}

}  // namespace service::hub
