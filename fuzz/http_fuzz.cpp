// Fuzzes the HTTP/1 request path (or, with FUZZ_HTTP2, HTTP/2 connection input): the bytes go in
// through one end of a socket pair served by the real session, the reply comes out of the other.
// Start and stop are answered with a canned reply, so no core is ever launched.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/immortal.hpp"
#include "http/server.hpp"
#include "hub/hub.hpp"
#include "routes/routes.hpp"

namespace {

namespace http = service::http;

// The service's routes, with the blocking handlers replaced.
class Harmless final : public http::Application {
  public:
    http::Outcome on_head(const http::RequestHead& head) const override {
        return defuse(routes_.on_head(head));
    }

  private:
    static http::Outcome defuse(http::Outcome outcome) {
        if (auto* job = std::get_if<http::Job>(&outcome))
            job->run = [](const http::StillWanted&) {
                return http::Reply{200, http::kTextPlain, ""};
            };
        if (auto* read = std::get_if<http::ReadBody>(&outcome))
            read->then = [then = std::move(read->then)](http::Body body) {
                return defuse(then(std::move(body)));
            };
        return outcome;
    }
    // The hub is never reached: start and stop are defused above, and its log stays empty.
    service::hub::Hub hub_{std::nullopt};
    service::routes::Routes routes_{hub_, std::nullopt};
};

// Both live as long as the process: the fuzzer exits with sessions still held.
boost::asio::io_context& io() {
    static service::base::Immortal<boost::asio::io_context> context(1);
    return context.get();
}

http::Server& server() {
    static Harmless app;
    // CLIENT_USERS is unset under the fuzzer: every connection is this application's.
    static service::base::Immortal<http::Server> s(io(), http::admit_all(app), 1);
    return s.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input;
#ifdef FUZZ_HTTP2
    input = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
#endif
    input.append(reinterpret_cast<const char*>(data), size);

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
    for (const int fd : pair) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    // A socket pair has no addresses; with CLIENT_USERS unset they are never looked up.
    server().serve(service::base::UniqueFd(pair[0]), service::os::ConnectionEnds{});
    const int client = pair[1];

    std::size_t sent = 0;
    bool shut = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        if (sent < input.size()) {
            const ssize_t n =
                ::send(client, input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
            if (n > 0) sent += static_cast<std::size_t>(n);
            if (n < 0 && errno != EAGAIN) sent = input.size();
        }
        if (sent == input.size() && !shut) {
            ::shutdown(client, SHUT_WR);  // the whole request is out: let the session see EOF
            shut = true;
        }
        io().restart();
        if (io().poll() == 0) io().run_one_for(std::chrono::milliseconds(1));
        // The replies are drained, not read: what is fuzzed is the session's side.
        char chunk[16384];
        if (::recv(client, chunk, sizeof chunk, 0) == 0) break;         // the session closed: done
        if (std::chrono::steady_clock::now() > deadline) std::abort();  // a hang
    }
    ::close(client);
    return 0;
}
