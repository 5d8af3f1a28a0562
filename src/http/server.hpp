// The HTTP server layer: takes accepted connections, tells HTTP/2 prior knowledge from HTTP/1 by
// the first bytes, and serves each with its session.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/thread_pool.hpp>

#include "http/message.hpp"

namespace service::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// What every session needs; lives as long as the server.
struct ServerContext {
    const Application& app;
    asio::thread_pool& blocking;  // where jobs that block run, never on the I/O threads
};

class Server {
public:
    Server(asio::io_context& io, const Application& app, std::size_t blocking_threads);

    // Takes over an accepted connection's descriptor and serves it on the I/O threads.
    void serve(int fd);

private:
    asio::io_context& io_;
    asio::thread_pool blocking_;
    ServerContext context_;
};

// Sessions, started on their socket's strand with the bytes already read.
void run_http1(tcp::socket socket, const ServerContext& context, std::string initial);
void run_http2(tcp::socket socket, const ServerContext& context, std::string initial);

}  // namespace service::http
