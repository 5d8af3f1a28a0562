// macOS: no SOCK_CLOEXEC or accept4, so close-on-exec follows creation; the window cannot leak
// into a core, which is spawned with POSIX_SPAWN_CLOEXEC_DEFAULT. SO_NOSIGPIPE guards each socket.
#include <fcntl.h>
#include <sys/socket.h>

#include <cerrno>

#include "os/socket.hpp"

namespace service::os {

namespace {

// The one place a socket is made close-on-exec here; none (errno kept, the socket closed) when
// that fails, so that no caller holds a socket a core could inherit.
base::UniqueFd close_on_exec(int created) {
    base::UniqueFd fd(created);
    if (created < 0 || ::fcntl(created, F_SETFD, FD_CLOEXEC) == 0) return fd;
    const int error = errno;
    fd.reset();
    errno = error;
    return fd;
}

}  // namespace

base::UniqueFd stream_socket() {
    return close_on_exec(::socket(AF_INET, SOCK_STREAM, 0));
}

bool suppress_sigpipe(int fd) {
    const int on = 1;
    return ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) == 0;
}

base::UniqueFd accept_connection(int listener, sockaddr_in& client) {
    socklen_t length = sizeof client;
    base::UniqueFd fd =
        close_on_exec(::accept(listener, reinterpret_cast<sockaddr*>(&client), &length));
    if (fd.get() >= 0) suppress_sigpipe(fd.get());
    return fd;
}

}  // namespace service::os
