// The HTTP server layer: takes accepted connections, tells HTTP/2 prior knowledge from HTTP/1 by
// the first bytes, and serves each with its session.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <memory>

#include "base/mutex.hpp"
#include "base/thread_annotations.hpp"
#include "base/unique_fd.hpp"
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

// Threads for blocking jobs, which the server ends as it goes even while sessions still hold the
// pool: the job running is waited for, those queued are dropped, and so is any posted later.
class Pool {
  public:
    explicit Pool(std::size_t threads) : threads_(threads) {}
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    template <class Handler>
    void post(Handler handler) {
        {
            const base::MutexLock lock(mutex_);
            if (!ended_) return asio::post(threads_, std::move(handler));
        }
        // Dropped outside the lock: what it holds may be the last of a session.
    }

    void end();

  private:
    // Opens the pool's shutdown, which drops the queued handlers (and with them the sessions
    // they hold, which in turn hold this pool).
    struct Threads : asio::thread_pool {
        using asio::execution_context::shutdown;
        using asio::thread_pool::thread_pool;
    };

    base::Mutex mutex_;
    bool ended_ GUARDED_BY(mutex_) = false;
    Threads threads_;
};

// What the server and every session it serves use together: what users share (connections,
// starts in flight, bytes of unfinished bodies and of pinned replies), the pools, and the list
// where a connection says whether it only waits for its client. Owned jointly, so that sessions
// still pending when the server goes keep it for themselves: the server and the io_context that
// owns the sessions may end in either order.
struct ServerShared {
    explicit ServerShared(std::size_t blocking_threads);

    Shares connections, starts, bodies, pinned;
    Pool blocking;      // where starts run, never on the I/O threads
    Pool stop_lane{1};  // where stops run: one thread, never behind a start
    IdleConnections idle;
};

// What every session needs: the application its connection was admitted to, what it shares with
// the server, and its client. The application outlives the server and its sessions.
struct ServerContext {
    const Application& app;
    std::shared_ptr<ServerShared> shared;  // before client: the place goes back to it first
    std::shared_ptr<const Client> client;  // its place among its user's connections, held here

    UserId user() const { return client->user; }
};

class Server {
  public:
    // `admission` judges each connection as it is accepted (message.hpp).
    Server(asio::io_context& io, Admission admission, std::size_t blocking_threads);
    // Ends the pools (a job running is waited for); the rest goes with the last session.
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Takes over an accepted connection's descriptor (closed here when refused) and serves it on
    // the I/O threads; `ends` tell whose it is.
    void serve(base::UniqueFd accepted, const os::ConnectionEnds& ends);

    // Out of descriptors: closes the connections idle longest to make room for a new client.
    // False when none is idle.
    bool make_room();

  private:
    asio::io_context& io_;
    const Admission admission_;
    const std::shared_ptr<ServerShared> shared_;
};

// Sessions, started on an I/O thread with the bytes already read.
void run_http1(Socket socket, ServerContext context, std::string initial);
void run_http2(Socket socket, ServerContext context, std::string initial);

}  // namespace service::http
