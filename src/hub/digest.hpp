// The executable's digest: SHA-256 of an open file as lowercase hex.
#pragma once

#include <cstddef>
#include <string>

#include "limits/limits.hpp"

namespace service::hub {

// How a digest gets the file's bytes to the hash.
enum class DigestReads {
    chosen,      // overlapped where it pays (a file of several blocks, more than one processor)
    plain,       // read a block, hash it, read the next, all on the calling thread
    overlapped,  // a helper thread reads the next blocks while the calling thread hashes
};

// The digest of the regular file open on `fd`, from its current offset to the end, or the empty
// text when it is no regular file or a read fails. Reads `read_size` bytes at a time, never
// retrying. Whichever way it reads, it returns only once every read has ended and its helper
// thread, if it had one, is joined; it reads plainly when that thread cannot be created. The
// service always uses the defaults, the benchmark and the tests the others to compare.
std::string fd_digest(int fd, std::size_t read_size = limits::kDigestReadSize,
                      DigestReads reads = DigestReads::chosen);

// The digest of `size` bytes in memory, the same lowercase hex: the most a file's digest could
// do, for the benchmark to compare with.
std::string memory_digest(const unsigned char* data, std::size_t size);

}  // namespace service::hub
