// Protocol detection: a connection whose first bytes are the HTTP/2 client preface is HTTP/2;
// any other is HTTP/1. The bytes read to decide are handed on, not lost.
#include "http/server.hpp"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <cstdio>
#include <exception>
#include <memory>

#include "base/unique_fd.hpp"
#include "http/session.hpp"
#include "limits/limits.hpp"
#include "os/descriptors.hpp"

namespace service::http {

namespace {

constexpr std::string_view kPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// Reads until the first bytes match the preface, or cannot.
class Detector : public std::enable_shared_from_this<Detector> {
  public:
    Detector(Socket socket, ServerContext context)
        : socket_(std::move(socket)),
          context_(context),
          idle_(context.shared->idle, socket_.native_handle(), context.user()) {
        // A client that connects and says nothing, or only part of the preface, is idle: its
        // slot may go to a new client. Listed from the moment it is accepted, before its first
        // handler runs, so that a burst of new connections finds the older ones to make room.
        idle_.idle();
    }

    void start() { read(); }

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
        const std::size_t common = std::min(bytes_.size(), kPreface.size());
        const bool http2 = std::string_view(bytes_).substr(0, common) == kPreface.substr(0, common);
        if (http2 && bytes_.size() < kPreface.size()) return read();
        idle_.leave();  // the session keeps its own place from here
        if (!http2) return run_http1(std::move(socket_), context_, std::move(bytes_));
        run_http2(std::move(socket_), context_, std::move(bytes_));
    }

    Socket socket_;
    const ServerContext context_;
    std::string bytes_;
    IdleEntry idle_;  // after socket_: leaves the list before the descriptor closes
};

}  // namespace

namespace {

// The connections the service takes: kConnections, or what the descriptor limit leaves.
std::size_t connection_room() {
    const std::size_t limit = os::descriptor_limit();
    const std::size_t reserve = limits::kReservedDescriptors;
    return std::min(limits::kConnections, limit >= 2 * reserve ? limit - reserve : limit / 2);
}

constexpr std::size_t share_of(std::size_t whole) {
    return std::max<std::size_t>(1, whole / limits::kSharesOfAWhole);
}

}  // namespace

void Pool::end() {
    {
        const base::MutexLock lock(mutex_);
        ended_ = true;
    }
    threads_.stop();
    threads_.join();
    threads_.shutdown();
}

ServerShared::ServerShared(std::size_t blocking_threads)
    : connections(connection_room(), share_of(connection_room()), limits::kTrimConnections),
      starts(limits::kQueuedStarts, share_of(limits::kQueuedStarts)),
      bodies(limits::kUnfinishedBodyBytes, share_of(limits::kUnfinishedBodyBytes),
             limits::kTrimBodyBytes),
      pinned(limits::kPinnedReplyBytes, share_of(limits::kPinnedReplyBytes)),
      blocking(blocking_threads) {}

Server::Server(asio::io_context& io, Admission admission, std::size_t blocking_threads)
    : io_(io),
      admission_(std::move(admission)),
      shared_(std::make_shared<ServerShared>(blocking_threads)) {}

Server::~Server() {
    shared_->blocking.end();
    shared_->stop_lane.end();
}

bool Server::make_room() {
    return shared_->idle.make_room(limits::kReclaimedAtOnce, limits::kReclaimWait);
}

void Server::serve(base::UniqueFd accepted, const os::ConnectionEnds& ends) {
    // Looked up here, on the accepting thread, so that a lookup never holds up the I/O threads,
    // nor leaves a lookup socket on each of them: the admission judges the user, and everything
    // the connection takes is counted against it.
    const UserId user = os::client_user(ends);
    const Application* app = admission_([&user] { return user; });
    Shares::Held place;
    Shares& connections = shared_->connections;
    if (app != nullptr) place = connections.take(user, 1);
    // Past the user's share, one of its own idle connections makes room for the new one; with
    // every place taken, the longest idle of all do. Otherwise the new connection goes.
    if (app != nullptr && !place &&
        (connections.held_by(user) >= connections.share() ? shared_->idle.make_room_for(user)
                                                          : make_room()))
        place = connections.take_anyway(user, 1);
    if (!place) return;
    boost::system::error_code ec;
    Socket socket(io_.get_executor());
    socket.assign(tcp::v4(), accepted.get(), ec);
    if (ec) return;            // not taken: closed by its owner
    (void)accepted.release();  // the socket owns it now
    auto executor = socket.get_executor();
    auto detector = std::make_shared<Detector>(
        std::move(socket),
        ServerContext{*app, shared_,
                      std::make_shared<const Client>(Client{user, std::move(place)})});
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
