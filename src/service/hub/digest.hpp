// The executable digest check: SHA-256 of a file as lowercase hex, and the refusal message.
#pragma once

#include <fcntl.h>

#include <string>
#include <string_view>

namespace service::hub {

// The digest of the regular file open on `fd`, from its current offset to the end, or the empty
// text when it is no regular file or a read fails. Reads 4096 bytes at a time, never retrying.
std::string fd_digest(int fd);

// The digest of the file at `path`, or the empty text when it is no regular file or cannot be
// opened or read to its end.
std::string file_digest(const std::string& path);

// Flags for opening a file to digest: read-only, never inherited by a core, and never blocking in
// open on a FIFO nobody writes to.
inline constexpr int kDigestOpenFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;

// The reply to a start whose executable's digest is not the approved one.
std::string refusal_message(std::string_view computed, std::string_view approved);

}  // namespace service::hub
