// Who is on the other end of a loopback connection: the user that holds the client's socket,
// which differs by platform (client_user_linux.cpp, client_user_macos.cpp).
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <optional>

namespace service::os {

// The two ends of an accepted IPv4 TCP connection, which each platform's lookup matches against
// the system's sockets: the client's address as accept reported it, and the listener's.
struct ConnectionEnds {
    sockaddr_in client, server;
};

// The user that owns the client end of the accepted connection `ends`; nothing when it cannot be
// told (the client already closed its end, or the system would not say).
std::optional<uid_t> client_user(const ConnectionEnds& ends);

}  // namespace service::os
