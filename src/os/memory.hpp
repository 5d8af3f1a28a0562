// How the allocator holds memory the service has freed, which differs by platform:
// memory_linux.cpp (glibc) and memory_macos.cpp (libmalloc).
#pragma once

namespace service::os {

// Settles the allocator's behaviour before the first thread starts, so that large blocks a client
// made us take go back to the system when they are freed.
void tune_allocator();

// Hands the allocator's free pages back to the system, in every thread's arena or zone: called
// after a large release, never on a hot path.
void return_free_memory();

}  // namespace service::os
