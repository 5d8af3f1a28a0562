// Who is on the other end of a loopback connection: the user that holds the client's socket,
// which differs by platform (client_user_linux.cpp, client_user_macos.cpp).
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <optional>

namespace service::http {

// The two ends of an accepted IPv4 TCP connection, which each platform's lookup matches against
// the system's sockets.
struct ConnectionEnds {
    sockaddr_in client, server;
};

// The ends of the connection `fd`; nothing when it is not IPv4 or the client is gone.
std::optional<ConnectionEnds> connection_ends(int fd);

// The user that owns the client end of the accepted IPv4 TCP connection `fd`; nothing when it
// cannot be told (the client already closed its end, or the system would not say).
std::optional<uid_t> client_user(int fd);

}  // namespace service::http
