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

// The message of a launch refused because the path or an argument holds a NUL byte.
inline constexpr char kNulByteMessage[] = "nul byte found in provided data";

// The message of a launch refused because the file that started was not the one digested: it was
// replaced at its path in between.
inline constexpr char kReplacedMessage[] =
    "the executable was replaced after its digest was checked";

// The start of the message of a launch refused because the started process's argument count,
// which the check compares with the launch's, could not be read (macOS); the system's reason
// follows.
inline constexpr char kArgumentCountUnreadMessage[] =
    "the started process's argument count could not be read";

// The message of a launch refused because the started process showed no file it was started
// from, so that nothing proves it to be the digested one (macOS).
inline constexpr char kNoProgramFileMessage[] =
    "the started process maps no file to check against the digest";

// The message of a launch refused because the file gained a second name, or lost the immutable
// flag that keeps it from gaining one, between its check and its start (macOS).
inline constexpr char kSecondNameMessage[] =
    "the file was given another name while it was launched: only a file with one name, made "
    "immutable (chflags uchg), is launched";

// The message of a launch refused because the file is an interpreter script ("#!"): the kernel
// would run its interpreter, which is not the file digested. Refused on both systems alike.
inline constexpr char kScriptMessage[] =
    "the file is an interpreter script: only executables can be launched";

// The message of a file that someone holds open for writing: it could change between its digest
// and its launch.
inline constexpr char kOpenForWritingMessage[] =
    "the file is open for writing elsewhere: it is launched only when nobody can write it";

// The message of a launch refused because someone opened the file for writing after it was held
// for its digest.
inline constexpr char kWrittenDuringLaunchMessage[] =
    "the file was opened for writing while it was checked: it is launched only when nobody can "
    "write it";

}  // namespace service::os
