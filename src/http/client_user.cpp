// What the per-platform lookups of the client's user share: the connection's two addresses.
#include "http/client_user.hpp"

#include <sys/socket.h>

namespace service::http {

std::optional<ConnectionEnds> connection_ends(int fd) {
    ConnectionEnds ends{};
    socklen_t length = sizeof ends.client;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ends.client), &length) != 0 ||
        ends.client.sin_family != AF_INET)
        return std::nullopt;
    length = sizeof ends.server;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ends.server), &length) != 0)
        return std::nullopt;
    return ends;
}

}  // namespace service::http
