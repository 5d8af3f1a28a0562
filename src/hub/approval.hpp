// The check before every launch: the file at a path opened once, judged from its descriptor (only
// a file that root alone can change goes on), digested and compared with the approved digest.
// What is launched is the descriptor that was digested.
#pragma once

#include <string>
#include <variant>

#include "hub/file_trust.hpp"
#include "hub/unique_fd.hpp"
#include "os/executable_file.hpp"
#include "os/launch_error.hpp"

namespace service::hub {

using os::LaunchError;

// An executable opened read-only and close-on-exec. Launching from it runs the very file that was
// read through it, whatever has been renamed over its path since.
struct Executable {
    UniqueFd fd;  // -1 when its file system is refused before any open (facts tell which)
    os::FileFacts facts;
    int hold_error = 0;  // why it could not be held against writers (os::hold_against_writers)
};

// Opens `path` for digesting and launching: only a regular file is opened for reading, and it is
// held against writers from then on. A path that names no regular file fails as its launch
// would, with EACCES.
std::variant<Executable, LaunchError> open_executable(const std::string& path);

// Why a file is not launched, one case each.
namespace refused {
// The file could not be opened, for `why`: its digest counts as the empty one.
struct NotOpened {
    LaunchError why;
    std::string approved;
};
// Someone other than root could change the file, or it is too large: refused before its digest.
struct Untrusted {
    FileVerdict verdict;
};
// The file could not be held against writers (EAGAIN: someone holds it open for writing).
struct NotHeld {
    int error;
};
// Its digest is not the approved one. `computed` is empty when others may not read the file.
struct DigestMismatch {
    std::string computed;
    std::string approved;
};
}  // namespace refused

using Refusal =
    std::variant<refused::NotOpened, refused::Untrusted, refused::NotHeld, refused::DigestMismatch>;

// The file at `path`, open and ready to launch when its digest is `approved`; else why not.
std::variant<Executable, Refusal> approve_executable(const std::string& path,
                                                     const std::string& approved);

// The reply text of a refusal: both digests (the file's empty when it was not opened or others
// may not read it), or the sentence of a file refused before its digest.
std::string refusal_text(const Refusal& refusal);

}  // namespace service::hub
