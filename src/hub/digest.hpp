// The executable's digest: SHA-256 of an open file as lowercase hex.
#pragma once

#include <cstddef>
#include <string>

namespace service::hub {

// Bytes asked for by each read of a digest, and all the memory it takes. At 256 KiB a 64 MiB
// core costs 256 reads, whose system calls vanish beside the hashing (16,384 reads of 4 KiB made
// the digest take 1.75 times as long as the hashing alone), and the buffer still fits the
// processor's second-level cache, where the hash finds what the kernel has just copied; reads of
// 1 MiB were no faster.
inline constexpr std::size_t kDigestReadSize = 256 * 1024;

// The digest of the regular file open on `fd`, from its current offset to the end, or the empty
// text when it is no regular file or a read fails. Reads `read_size` bytes at a time, never
// retrying; the service always uses kDigestReadSize, the benchmark other sizes to compare.
std::string fd_digest(int fd, std::size_t read_size = kDigestReadSize);

}  // namespace service::hub
