// The HTTP server layer: takes accepted connections, tells HTTP/2 prior knowledge from HTTP/1 by
// the first bytes, and serves each with its session.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include "http/idle_connections.hpp"
#include "http/message.hpp"
#include "http/shares.hpp"
#include "os/client_user.hpp"

namespace service::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
// Sockets run their handlers straight on the I/O threads' executor: a concrete type saves the
// type-erased executor's cost on every completion. An HTTP/1 connection never has two handlers
// pending at once, so it needs no strand; an HTTP/2 session serialises on a strand of its own.
using Executor = asio::io_context::executor_type;
using Socket = asio::basic_stream_socket<tcp, Executor>;

// What every session needs: the application its connection was admitted to, the server's pools,
// what users share (starts in flight, bytes of unfinished bodies and of pinned replies), the list
// where it says whether it only waits for its client, and that client.
struct ServerContext {
    const Application& app;
    asio::thread_pool& blocking;   // where starts run, never on the I/O threads
    asio::thread_pool& stop_lane;  // where stops run: one thread, never behind a start
    Shares& starts;
    Shares& bodies;
    Shares& pinned;
    IdleConnections& idle;
    std::shared_ptr<const Client> client;  // its place among its user's connections, held here

    UserId user() const { return client->user; }
};

class Server {
  public:
    // `admission` judges each connection as it is accepted (message.hpp).
    Server(asio::io_context& io, Admission admission, std::size_t blocking_threads);

    // Takes over an accepted connection's descriptor and serves it on the I/O threads; `ends`
    // tell whose it is.
    void serve(int fd, const os::ConnectionEnds& ends);

    // Out of descriptors: closes the connections idle longest to make room for a new client.
    // False when none is idle.
    bool make_room();

  private:
    asio::io_context& io_;
    const Admission admission_;
    Shares connections_, starts_, bodies_, pinned_;
    asio::thread_pool blocking_;
    asio::thread_pool stop_lane_{1};
    IdleConnections idle_;
};

// Sessions, started on an I/O thread with the bytes already read.
void run_http1(Socket socket, ServerContext context, std::string initial);
void run_http2(Socket socket, ServerContext context, std::string initial);

}  // namespace service::http
