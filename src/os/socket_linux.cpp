// Linux: close-on-exec from birth with SOCK_CLOEXEC and accept4; SIGPIPE is kept off by the
// sends' own MSG_NOSIGNAL.
#include <sys/socket.h>

#include "os/socket.hpp"

namespace service::os {

base::UniqueFd stream_socket() {
    return base::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
}

bool suppress_sigpipe(int) {
    return true;
}

base::UniqueFd accept_connection(int listener, sockaddr_in& client) {
    socklen_t length = sizeof client;
    return base::UniqueFd(::accept4(listener, reinterpret_cast<sockaddr*>(&client), &length,
                                    SOCK_CLOEXEC | SOCK_NONBLOCK));
}

}  // namespace service::os
