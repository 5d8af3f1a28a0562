// Walking to an executable, judging its way and itself, digesting and approving it, and the text
// of a refusal.
#include "hub/approval.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string_view>

#include "base/overloaded.hpp"
#include "base/text.hpp"
#include "hub/digest.hpp"
#include "limits/limits.hpp"

namespace service::hub {

namespace {

// The message of the approved file when it is an interpreter script (refused::InterpreterScript).
constexpr char kScriptMessage[] =
    "the file is an interpreter script: only executables can be launched";

// The message of a file that someone holds open for writing: it could change between its digest
// and its launch.
constexpr char kOpenForWritingMessage[] =
    "the file is open for writing elsewhere: it is launched only when nobody can write it";

std::string mismatch_text(std::string_view computed, std::string_view approved) {
    std::string message = "The SHA256 hash of the program requesting execution is: ";
    message += computed;
    message += ". The helper program only allows execution of applications with the SHA256 hash: ";
    message += approved;
    message += ".";
    return message;
}

// The names still to walk, taken one at a time from the front of the text they came in, so that
// a long path costs no more than itself. Empty names (from "//") are skipped; a trailing slash
// asks for a directory, as "." after it does.
class Names {
  public:
    // Puts the names of `text` in front of those still to walk.
    void put_in_front(std::string_view text) {
        std::string joined(text);
        if (!text.empty() && text.back() == '/') joined += '.';
        if (at_ < rest_.size()) {
            joined += '/';
            joined.append(rest_, at_);
        }
        rest_ = std::move(joined);
        at_ = 0;
        skip_slashes();
    }

    bool empty() const { return at_ >= rest_.size(); }

    std::string take() {
        const std::size_t end = std::min(rest_.find('/', at_), rest_.size());
        std::string name = rest_.substr(at_, end - at_);
        at_ = end;
        skip_slashes();
        return name;
    }

  private:
    void skip_slashes() {
        while (at_ < rest_.size() && rest_[at_] == '/') ++at_;
    }

    std::string rest_;
    std::size_t at_ = 0;
};

// Why a refusal is refused, for the service's own standard error.
std::string reason_text(const Refusal& refusal) {
    return std::visit(
        base::Overloaded{
            [](const refused::NotOpened& r) { return r.why.text(); },
            [](const refused::Untrusted& r) {
                return std::string(verdict_message(r.verdict, r.judged));
            },
            [](const refused::NotHeld& r) { return LaunchError::from_errno(r.error).text(); },
            [](const refused::DigestMismatch& r) {
                return "its digest " + r.computed + " is not the approved one";
            },
            [](const refused::InterpreterScript&) { return std::string(kScriptMessage); },
            [](const refused::Concealed& r) { return r.reason; },
        },
        refusal);
}

// The path as the journal can show it: bytes outside printable ASCII escaped, and no longer than
// a path the kernel would take.
std::string printable(const std::string& path) {
    std::string shown;
    for (const char c : path.substr(0, 4096)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
            shown.push_back(c);
        } else {
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            shown += escaped;
        }
    }
    if (path.size() > 4096) shown += "...";
    return shown;
}

// Whether the file open on `fd` starts with "#!". The kernel would then run the interpreter the
// line names, not this file: on macOS the launch check would see the interpreter and call the
// file replaced; on Linux the interpreter would be handed /proc/self/fd/N, closed by then. Read at
// the file's start, wherever the digest left the offset.
bool is_script(int fd) {
    char start[2];
    ssize_t n;
    do {
        n = ::pread(fd, start, sizeof start, 0);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof start) && start[0] == '#' && start[1] == '!';
}

// `precise` when the caller could have found it out themselves; else the refusal that tells them
// nothing, with the reason on the service's standard error, which only root reads.
Refusal told(Refusal precise, bool visible, const std::string& path) {
    if (visible) return precise;
    std::string reason = reason_text(precise);
    std::fprintf(stderr, "corehelper: a start of %s was refused: %s\n", printable(path).c_str(),
                 reason.c_str());
    return refused::Concealed{std::move(reason)};
}

// The way to the file, walked one name at a time from a directory already judged.
class Walk {
  public:
    explicit Walk(const std::string& path) : path_(path) {}

    std::variant<Executable, Refusal> run() {
        std::string from = path_;
        if (from.empty()) return refuse(refused::NotOpened{LaunchError::from_errno(ENOENT)});
        if (from.front() != '/') {
            // Relative to the working directory, whose own way is judged like any other.
            char cwd[4096];
            if (::getcwd(cwd, sizeof cwd) == nullptr)
                return refuse(refused::NotOpened{LaunchError::from_errno(errno)});
            from = std::string(cwd) + "/" + from;
        }
        names_.put_in_front(from);
        if (auto refusal = enter_root()) return std::move(*refusal);
        while (!names_.empty()) {
            const std::string name = names_.take();
            const bool last = names_.empty();
            visible_ = visible_ && (here_mode_ & S_IXOTH) != 0;
            os::Entry entry = os::look_up(here_.get(), name);
            base::UniqueFd fd = std::move(entry.fd);
            if (entry.error != 0) return not_opened(entry.error);
            switch (entry.kind) {
                case os::EntryKind::symbolic_link:
                    if (++links_ > limits::kSymbolicLinks) return not_opened(ELOOP);
                    if (entry.target.empty()) return not_opened(ENOENT);
                    if (entry.target.front() == '/') {
                        if (auto refusal = enter_root()) return std::move(*refusal);
                    }
                    names_.put_in_front(entry.target);
                    break;
                case os::EntryKind::directory:
                    if (last) return not_opened(EACCES);  // as the exec of a directory fails
                    if (auto refusal = enter(std::move(fd), entry)) return std::move(*refusal);
                    break;
                case os::EntryKind::regular:
                    if (!last) return not_opened(ENOTDIR);
                    return open_file(std::move(fd), entry.facts);
                case os::EntryKind::other:
                    return not_opened(last ? EACCES : ENOTDIR);
            }
        }
        return not_opened(EACCES);  // the path ends at a directory
    }

  private:
    // Walks on from the root, judged again.
    std::optional<Refusal> enter_root() {
        os::Entry root = os::look_up_root();
        base::UniqueFd fd = std::move(root.fd);
        if (root.error != 0) return not_opened(root.error);
        return enter(std::move(fd), root);
    }

    // Makes the directory `entry`, open on `fd`, the one the next name is looked up in, once
    // judged.
    std::optional<Refusal> enter(base::UniqueFd fd, const os::Entry& entry) {
        const FileVerdict verdict = judge_directory(entry.facts, ::geteuid());
        if (verdict != FileVerdict::trusted)
            return refuse(refused::Untrusted{verdict, Judged::directory});
        here_ = std::move(fd);
        here_mode_ = entry.facts.mode;
        return std::nullopt;
    }

    std::variant<Executable, Refusal> open_file(base::UniqueFd fd, const os::FileFacts& facts) {
        Executable exe{std::move(fd), facts};
        exe.readable_by_anyone = visible_ && (facts.mode & S_IROTH) != 0;
        // Judged before a byte is read: whoever may change the file could change it after its
        // digest, and a file beyond the bound would be read for too long.
        const FileVerdict verdict = judge_file(facts, ::geteuid(), !os::opened_name_is_recorded());
        if (verdict != FileVerdict::trusted) {
            return told(refused::Untrusted{verdict, Judged::file}, exe.readable_by_anyone, path_);
        }
        exe.hold_error = os::hold_against_writers(exe.fd.get());
        return exe;
    }

    Refusal refuse(Refusal precise) const { return told(std::move(precise), visible_, path_); }
    Refusal not_opened(int error) const {
        return refuse(refused::NotOpened{LaunchError::from_errno(error)});
    }

    const std::string& path_;
    Names names_;
    base::UniqueFd here_;  // the directory judged last, where the next name is looked up
    mode_t here_mode_ = 0;
    bool visible_ = true;    // every directory looked in so far may be searched by anyone
    std::size_t links_ = 0;  // symbolic links followed
};

}  // namespace

std::variant<Executable, Refusal> open_executable(const std::string& path) {
    // The caller's own doing: nothing about any file is told by it.
    if (base::has_nul(path)) return refused::NotOpened{LaunchError::with_text(kNulByteMessage)};
    return Walk(path).run();
}

std::variant<Executable, Refusal> approve_executable(const std::string& path,
                                                     const std::string& approved) {
    auto opened = open_executable(path);
    if (auto* refusal = std::get_if<Refusal>(&opened)) return std::move(*refusal);
    auto& exe = std::get<Executable>(opened);
    if (exe.hold_error != 0)
        return told(refused::NotHeld{exe.hold_error}, exe.readable_by_anyone, path);
    std::string digest = fd_digest(exe.fd.get());
    // The digest of a file that others may not read would tell them about its contents (a short
    // secret is found by trying every value).
    if (digest != approved)
        return told(refused::DigestMismatch{std::move(digest)}, exe.readable_by_anyone, path);
    // What the file begins with is its contents, as its digest is: told only to a caller who
    // could read it. Asked once the digest matched, so any other file is told its digest.
    if (is_script(exe.fd.get()))
        return told(refused::InterpreterScript{}, exe.readable_by_anyone, path);
    return std::move(exe);
}

std::string refusal_text(const Refusal& refusal, const std::string& approved) {
    return std::visit(
        base::Overloaded{
            // A file that cannot be opened has the empty digest, which never matches.
            [&](const refused::NotOpened&) { return mismatch_text("", approved); },
            [](const refused::Untrusted& r) {
                return std::string(verdict_message(r.verdict, r.judged));
            },
            [](const refused::NotHeld& r) {
                return r.error == EAGAIN ? std::string(kOpenForWritingMessage)
                                         : LaunchError::from_errno(r.error).text();
            },
            [&](const refused::DigestMismatch& r) { return mismatch_text(r.computed, approved); },
            [](const refused::InterpreterScript&) { return std::string(kScriptMessage); },
            [&](const refused::Concealed&) { return mismatch_text("", approved); },
        },
        refusal);
}

}  // namespace service::hub
