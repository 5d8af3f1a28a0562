// Opening, judging, digesting and approving an executable, and the text of a refusal.
#include "hub/approval.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "hub/digest.hpp"

namespace service::hub {

namespace {

// A NUL byte would silently cut the path short: such a file is never opened.
bool has_nul(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

std::string mismatch_text(std::string_view computed, std::string_view approved) {
    std::string message = "The SHA256 hash of the program requesting execution is: ";
    message += computed;
    message += ". The helper program only allows execution of applications with the SHA256 hash: ";
    message += approved;
    message += ".";
    return message;
}

template <class... F>
struct Cases : F... {
    using F::operator()...;
};
template <class... F>
Cases(F...) -> Cases<F...>;

}  // namespace

std::variant<Executable, LaunchError> open_executable(const std::string& path) {
    if (has_nul(path)) return LaunchError::with_text(os::kNulByteMessage);
    const os::OpenedFile opened = os::open_for_digest(path.c_str());
    if (opened.error != 0) return LaunchError::from_errno(opened.error);
    if (!opened.facts.regular) return LaunchError::from_errno(EACCES);
    Executable exe{UniqueFd(opened.fd), opened.facts};
    if (exe.fd.get() >= 0) exe.hold_error = os::hold_against_writers(exe.fd.get());
    return exe;
}

std::variant<Executable, Refusal> approve_executable(const std::string& path,
                                                     const std::string& approved) {
    auto opened = open_executable(path);
    if (auto* error = std::get_if<LaunchError>(&opened))
        return refused::NotOpened{*error, approved};
    auto& exe = std::get<Executable>(opened);
    // Judged before a byte is read: whoever may change the file could change it after its
    // digest, and a file beyond the bound would be read for too long.
    if (const FileVerdict verdict = judge_file(exe.facts, ::geteuid());
        verdict != FileVerdict::trusted) {
        return refused::Untrusted{verdict};
    }
    if (exe.hold_error != 0) return refused::NotHeld{exe.hold_error};
    std::string digest = fd_digest(exe.fd.get());
    if (digest != approved) {
        // The digest of a file that others may not read would tell them about its contents
        // (a short secret is found by trying every value): it is shown as for an unread file.
        if ((exe.facts.mode & S_IROTH) == 0) digest.clear();
        return refused::DigestMismatch{std::move(digest), approved};
    }
    return std::move(exe);
}

std::string refusal_text(const Refusal& refusal) {
    return std::visit(
        Cases{
            // A file that cannot be opened has the empty digest, which never matches.
            [](const refused::NotOpened& r) { return mismatch_text("", r.approved); },
            [](const refused::Untrusted& r) { return std::string(verdict_message(r.verdict)); },
            [](const refused::NotHeld& r) {
                return r.error == EAGAIN ? std::string(os::kOpenForWritingMessage)
                                         : LaunchError::from_errno(r.error).text();
            },
            [](const refused::DigestMismatch& r) { return mismatch_text(r.computed, r.approved); },
        },
        refusal);
}

}  // namespace service::hub
