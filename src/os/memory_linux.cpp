// glibc: a block above the mmap threshold is mapped on its own and unmapped when freed. The
// threshold would rise to the size of each such block freed (up to 32 MiB), after which request
// bodies of up to 1 MiB came from the arenas and stayed there once freed; fixed, it stays put.
// Freed chunks below it remain in the arenas, scattered between live ones, until malloc_trim.
#include <malloc.h>

#include "os/memory.hpp"

namespace service::os {

namespace {

// glibc's own starting threshold: the log ring's entries, heads and small bodies stay below it.
constexpr int kMapThreshold = 128 * 1024;

}  // namespace

void tune_allocator() {
    ::mallopt(M_MMAP_THRESHOLD, kMapThreshold);
}

void return_free_memory() {
    ::malloc_trim(0);
}

}  // namespace service::os
