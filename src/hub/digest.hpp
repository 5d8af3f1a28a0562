// The executable's digest: SHA-256 of an open file as lowercase hex.
#pragma once

#include <string>

namespace service::hub {

// The digest of the regular file open on `fd`, from its current offset to the end, or the empty
// text when it is no regular file or a read fails. Reads 4096 bytes at a time, never retrying.
std::string fd_digest(int fd);

}  // namespace service::hub
