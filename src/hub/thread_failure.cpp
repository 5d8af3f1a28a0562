// The report and abort of a thread that could not be created.
#include "hub/thread_failure.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace service::hub {

void fatal_thread_failure(int error) {
    std::fprintf(stderr, "failed to spawn thread: %s\n", std::strerror(error));
    std::abort();
}

}  // namespace service::hub
