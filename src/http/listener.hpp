// The listener on the service's address and port, and the accept loop that hands each connection
// to the server.
#pragma once

#include <boost/asio/io_context.hpp>

#include "http/message.hpp"

namespace service::http {

// Binds the listener (or aborts with the bind report), then accepts connections on the calling
// thread for as long as the process lives, serving on `io`'s threads the application `admission`
// gives each connection.
[[noreturn]] void serve_forever(boost::asio::io_context& io, Admission admission);

}  // namespace service::http
