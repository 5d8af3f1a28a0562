// The calls that create the service's sockets, which differ by platform: socket_linux.cpp and
// socket_macos.cpp. Every socket is close-on-exec, so no core inherits one.
#pragma once

#include <netinet/in.h>

#include "base/unique_fd.hpp"

namespace service::os {

// An IPv4 TCP socket, close-on-exec when returned (from birth on Linux; on macOS set before the
// return, the call failing when it cannot be); none, with errno set, on failure.
base::UniqueFd stream_socket();

// Keeps writes to a connection its peer has closed from raising SIGPIPE, where the platform has
// a socket option for it; true when done or not needed.
bool suppress_sigpipe(int fd);

// The next pending connection on `listener`, non-blocking where the platform can do it in the
// same call, with the client's address in `client`, close-on-exec as stream_socket's; none, with
// errno set, on failure.
base::UniqueFd accept_connection(int listener, sockaddr_in& client);

}  // namespace service::os
