// The listener on 127.0.0.1:47890 and the entry of the service's work.
#pragma once

#include "http/io_threads.hpp"

namespace service::hub {

// Binds the listener (or aborts with the bind report), then accepts connections on the calling
// thread for as long as the process lives, serving them on the I/O threads.
void run_service(http::IoThreads& io);

}  // namespace service::hub
