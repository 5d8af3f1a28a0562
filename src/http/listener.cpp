// The listening socket, set up step by step, and the accept loop on the main thread.
#include "http/listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/unique_fd.hpp"
#include "http/listen_address.hpp"
#include "http/server.hpp"
#include "limits/limits.hpp"
#include "os/socket.hpp"

namespace service::http {

namespace {

// Threads that run start and stop; both wait on one lock anyway.
constexpr std::size_t kBlockingThreads = 2;

[[noreturn]] void bind_failed(int error) {
    std::fprintf(stderr,
                 "error binding to %s:%u: error creating server listener: %s (os error %d)\n",
                 kListenAddress, unsigned{kListenPort}, std::strerror(error), error);
    std::abort();
}

bool set_flag(int fd, int level, int option) {
    const int on = 1;
    return ::setsockopt(fd, level, option, &on, sizeof on) == 0;
}

// The listening socket, bound to `address`.
base::UniqueFd bind_listener(sockaddr_in& address) {
    // Close-on-exec already, from birth or before stream_socket returns (os/socket.hpp).
    base::UniqueFd listener = os::stream_socket();
    if (listener.get() < 0) bind_failed(errno);
    const int fd = listener.get();
    auto fail = [&listener] {
        const int error = errno;
        listener.reset();
        bind_failed(error);
    };
    if (!os::suppress_sigpipe(fd)) fail();
    if (!set_flag(fd, SOL_SOCKET, SO_REUSEADDR)) fail();
    address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(kListenPort);
    ::inet_pton(AF_INET, kListenAddress, &address.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail();
    if (::listen(fd, limits::kBacklog) != 0) fail();
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) fail();
    return listener;
}

bool connection_level(int error) {
    return error == ECONNABORTED || error == ECONNRESET || error == ECONNREFUSED ||
           error == EPROTO || error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

}  // namespace

void serve_forever(boost::asio::io_context& io, Admission admission) {
    // Every connection's own end is the listener's address, bound to one host and port: only the
    // client's differs, and accept reports it.
    os::ConnectionEnds ends;
    const base::UniqueFd listener = bind_listener(ends.server);
    Server server(io, std::move(admission), kBlockingThreads);
    pollfd waiting{listener.get(), POLLIN, 0};
    for (;;) {
        if (::poll(&waiting, 1, -1) < 0 && errno != EINTR)
            std::this_thread::sleep_for(std::chrono::seconds(1));
        base::UniqueFd fd = os::accept_connection(listener.get(), ends.client);
        if (fd.get() < 0) {
            // Out of descriptors: the connections idle longest make room for the new client.
            // Nothing idle to close, or out of buffers: pause, and let open connections go on.
            if ((errno == EMFILE || errno == ENFILE) && server.make_room()) continue;
            if (!connection_level(errno)) std::this_thread::sleep_for(std::chrono::seconds(1));
            continue;
        }
        set_flag(fd.get(), IPPROTO_TCP, TCP_NODELAY);
        server.serve(std::move(fd), ends);  // the server closes it, whatever it decides
    }
}

}  // namespace service::http
