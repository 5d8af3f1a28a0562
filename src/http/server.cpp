// Protocol detection: a connection whose first bytes are the HTTP/2 client preface is HTTP/2;
// any other is HTTP/1. The bytes read to decide are handed on, not lost.
#include "http/server.hpp"

#include <unistd.h>

#include <boost/asio/post.hpp>
#include <cstdio>
#include <exception>
#include <memory>

#include "http/session.hpp"
#include "limits/limits.hpp"

namespace service::http {

namespace {

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// Reads until the first bytes match the preface, or cannot.
class Detector : public std::enable_shared_from_this<Detector> {
  public:
    Detector(Socket socket, ServerContext context)
        : socket_(std::move(socket)),
          context_(context),
          idle_(context.idle, socket_.native_handle()) {}

    // A client that connects and says nothing is idle: its slot may go to a new client.
    void start() {
        idle_.idle();
        read();
    }

  private:
    void read() {
        const std::size_t have = bytes_.size();
        bytes_.resize(have + 1024);
        socket_.async_read_some(
            asio::buffer(bytes_.data() + have, 1024),
            guarded(shared_from_this(), [have](Detector& self, boost::system::error_code ec,
                                               std::size_t n) { self.on_read(ec, have, n); }));
    }

  public:
    void close() {
        boost::system::error_code ignored;
        socket_.close(ignored);
    }

  private:
    void on_read(boost::system::error_code ec, std::size_t have, std::size_t n) {
        bytes_.resize(have + n);
        if (ec) return;  // closed before saying anything: nothing to answer
        idle_.leave();   // the session keeps its own place from here
        const std::size_t common = std::min(bytes_.size(), kPreface.size());
        if (std::string_view(bytes_).substr(0, common) != kPreface.substr(0, common))
            return run_http1(std::move(socket_), context_, std::move(bytes_));
        if (bytes_.size() >= kPreface.size())
            return run_http2(std::move(socket_), context_, std::move(bytes_));
        read();
    }

    Socket socket_;
    const ServerContext context_;
    std::string bytes_;
    IdleEntry idle_;  // after socket_: leaves the list before the descriptor closes
};

}  // namespace

Server::Server(asio::io_context& io, Admission admission, std::size_t blocking_threads)
    : io_(io),
      admission_(std::move(admission)),
      starts_(limits::kQueuedStarts, limits::kQueuedStartsPerUser),
      blocking_(blocking_threads) {}

bool Server::make_room() {
    return idle_.make_room(limits::kReclaimedAtOnce, limits::kReclaimWait);
}

void Server::serve(int fd, const os::ConnectionEnds& ends) {
    // Judged here, on the accepting thread, so that a lookup never holds up the I/O threads, nor
    // leaves a lookup socket on each of them: the user is asked for once, by the admission or
    // here, and its starts are counted against it.
    auto user = std::make_shared<ConnectionUser>([ends] { return os::client_user(ends); });
    const Application* app = admission_([&user] { return user->get(); });
    if (app == nullptr) {
        ::close(fd);
        return;
    }
    user->get();
    boost::system::error_code ec;
    Socket socket(io_.get_executor());
    socket.assign(tcp::v4(), fd, ec);
    if (ec) {
        ::close(fd);
        return;
    }
    auto executor = socket.get_executor();
    auto detector = std::make_shared<Detector>(
        std::move(socket), ServerContext{*app, blocking_, stop_lane_, starts_, bodies_,
                                         connections_, idle_, std::move(user)});
    asio::post(executor, guarded(detector, [](Detector& self) { self.start(); }));
}

void report_connection_failure(std::exception_ptr failure) noexcept {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "corehelper: a connection was closed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "corehelper: a connection was closed: an unknown exception\n");
    }
}

}  // namespace service::http
