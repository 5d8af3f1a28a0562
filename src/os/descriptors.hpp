// Descriptors no core may inherit, made close-on-exec as early as the platform allows:
// descriptors_linux.cpp and descriptors_macos.cpp.
#pragma once

namespace service::os {

// A pipe whose two ends are close-on-exec; 0, or the error number.
int output_pipe(int fds[2]);

// Marks every descriptor above 2 that the process was started with close-on-exec: whatever its
// parent left open must not reach a core.
void close_inherited_on_exec();

// The same, one fcntl per possible descriptor: the way every platform has.
void mark_each_inherited_on_exec();

}  // namespace service::os
