// The executable's digest: SHA-256 of an open file as lowercase hex.
#pragma once

#include <cstddef>
#include <string>

#include "limits/limits.hpp"

namespace service::hub {

// The digest of the regular file open on `fd`, from its current offset to the end, or the empty
// text when it is no regular file or a read fails. Reads `read_size` bytes at a time, never
// retrying; the service always uses limits::kDigestReadSize, the benchmark other sizes to compare.
std::string fd_digest(int fd, std::size_t read_size = limits::kDigestReadSize);

}  // namespace service::hub
