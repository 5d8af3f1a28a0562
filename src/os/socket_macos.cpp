// macOS: no SOCK_CLOEXEC or accept4, so close-on-exec follows creation; the window cannot leak
// into a core, which is spawned with POSIX_SPAWN_CLOEXEC_DEFAULT. SO_NOSIGPIPE guards each socket.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "os/socket.hpp"

namespace service::os {

namespace {

// The one place a socket is made close-on-exec here; -1 (errno kept, the socket closed) when
// that fails, so that no caller holds a socket a core could inherit.
int close_on_exec(int fd) {
    if (fd < 0 || ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0) return fd;
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
}

}  // namespace

int stream_socket() {
    return close_on_exec(::socket(AF_INET, SOCK_STREAM, 0));
}

bool suppress_sigpipe(int fd) {
    const int on = 1;
    return ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) == 0;
}

int accept_connection(int listener, sockaddr_in& client) {
    socklen_t length = sizeof client;
    const int fd = close_on_exec(::accept(listener, reinterpret_cast<sockaddr*>(&client), &length));
    if (fd >= 0) suppress_sigpipe(fd);
    return fd;
}

}  // namespace service::os
