// macOS: libmalloc has no mallopt; its large blocks are mapped and unmapped on their own already.
// malloc_zone_pressure_relief with no zone and no goal (libmalloc's malloc.c) asks every zone to
// give back as much of its free memory as it can.
#include <malloc/malloc.h>

#include "os/memory.hpp"

namespace service::os {

void tune_allocator() {}

void return_free_memory() {
    ::malloc_zone_pressure_relief(nullptr, 0);
}

}  // namespace service::os
