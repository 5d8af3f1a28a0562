// The listener on the service's address and port, and the entry of the service's work.
#pragma once

#include <boost/asio/io_context.hpp>

namespace service::hub {

// Binds the listener (or aborts with the bind report), then accepts connections on the calling
// thread for as long as the process lives, serving them on `io`'s threads.
void run_service(boost::asio::io_context& io);

}  // namespace service::hub
