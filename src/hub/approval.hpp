// The check before every launch: the way to the file at a path walked from the root one name at a
// time, every directory on it and the file judged before the next name is looked up (only what
// root alone can change goes on), the file digested and compared with the approved digest, and an
// interpreter script refused. What is launched is the descriptor that was digested.
#pragma once

#include <string>
#include <variant>

#include "base/unique_fd.hpp"
#include "hub/file_trust.hpp"
#include "os/executable_file.hpp"
#include "os/launch_error.hpp"

namespace service::hub {

using os::LaunchError;

// The message of a path or an argument holding a NUL byte: it names no file, and no argument can
// carry it. Refused here for the path, by the launcher for the arguments.
inline constexpr char kNulByteMessage[] = "nul byte found in provided data";

// An executable opened read-only and close-on-exec. Launching from it runs the very file that was
// read through it, whatever has been renamed over its path since.
struct Executable {
    base::UniqueFd fd;
    os::FileFacts facts;
    // Others may read it and search every directory on its way: its digest and what is wrong
    // with it are no secret, anyone could find them out.
    bool readable_by_anyone = false;
    int hold_error = 0;  // why it could not be held against writers (os::hold_against_writers)
};

// Why a file is not launched, one case each.
namespace refused {
// The file could not be opened, for `why`: its digest counts as the empty one.
struct NotOpened {
    LaunchError why;
};
// Someone other than root could change the file or a directory on its way, it lies where no
// owner means anything, or it is too large: refused before its digest.
struct Untrusted {
    FileVerdict verdict;
    Judged judged;
};
// The file could not be held against writers (EAGAIN: someone holds it open for writing).
struct NotHeld {
    int error;
};
// Its digest is not the approved one.
struct DigestMismatch {
    std::string computed;
};
// It is the approved file, but starts with "#!": the kernel would run the interpreter its first
// line names, not the file digested.
struct InterpreterScript {};
// Any of the above, for a file its caller could not have looked at: what they are told is what a
// missing file tells, the empty digest; `reason` goes only to the service's standard error.
struct Concealed {
    std::string reason;
};
}  // namespace refused

using Refusal =
    std::variant<refused::NotOpened, refused::Untrusted, refused::NotHeld, refused::DigestMismatch,
                 refused::InterpreterScript, refused::Concealed>;

// Opens the file at `path` for digesting and launching: walks from the root (a relative path from
// the working directory), following symbolic links by walking their targets the same way, and
// refuses the first directory or the file that root alone cannot change. The file is held against
// writers from then on. A path that names no regular file fails as its launch would, with EACCES.
std::variant<Executable, Refusal> open_executable(const std::string& path);

// The file at `path`, open and ready to launch when its digest is `approved` and it is no
// interpreter script; else why not.
std::variant<Executable, Refusal> approve_executable(const std::string& path,
                                                     const std::string& approved);

// The reply text of a refusal: both digests (the file's empty when it was not opened or its
// caller could not have read it), or the sentence of a file refused for what it is.
std::string refusal_text(const Refusal& refusal, const std::string& approved);

}  // namespace service::hub
