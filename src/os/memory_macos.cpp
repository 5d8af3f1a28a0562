// macOS: libmalloc has no mallopt. Freed large blocks are not unmapped at once: the zone keeps
// recent ones in a cache of its own (magazine_large.c) for reuse, and freed small and tiny
// regions stay mapped. malloc_zone_pressure_relief with no zone and no goal (libmalloc's malloc.c)
// asks every zone to give back as much of its free memory as it can, that cache included.
#include <malloc/malloc.h>

#include "os/memory.hpp"

namespace service::os {

void tune_allocator() {}

void return_free_memory() {
    ::malloc_zone_pressure_relief(nullptr, 0);
}

}  // namespace service::os
