// Descriptors no core may inherit, made close-on-exec as early as the platform allows:
// descriptors_linux.cpp and descriptors_macos.cpp.
#pragma once

#include <cstddef>

#include "base/unique_fd.hpp"

namespace service::os {

// A pipe's two ends, or why there is none: `error` is 0, or the error number with both ends empty.
struct Pipe {
    int error = 0;
    base::UniqueFd read_end, write_end;
};

// A pipe whose two ends are close-on-exec.
Pipe cloexec_pipe();

// The same, for a core's standard error: grown where the platform can.
Pipe output_pipe();

// Marks every descriptor above 2 that the process was started with close-on-exec: whatever its
// parent left open must not reach a core. Nothing to do where the only exec closes every
// descriptor but 0 to 2 itself (macOS: POSIX_SPAWN_CLOEXEC_DEFAULT).
void close_inherited_on_exec();

// The same, one fcntl per possible descriptor below `limit` (the soft RLIMIT_NOFILE, which may
// be unlimited): the way every platform has, for kernels without close_range.
void mark_each_inherited_on_exec(long limit);

// Raises the soft RLIMIT_NOFILE as far as the platform lets it go: the hard limit, and on macOS
// no further than the kernel would honour anyway. The soft limit is the only thing that stops us
// from serving more clients, and a root service given 1,024 runs out long before memory does.
void raise_descriptor_limit();

// The soft RLIMIT_NOFILE as it is now; SIZE_MAX when unlimited.
std::size_t descriptor_limit();

}  // namespace service::os
