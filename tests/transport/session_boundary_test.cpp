// An exception thrown while serving one connection closes that connection alone: the real
// sessions on a socket pair, behind an application that throws where it is told to.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.hpp"
#include "http/server.hpp"
#include "support/wire.hpp"

namespace {

namespace http = service::http;

// Answers /ping; throws on the head of /head and in the job of /job.
class Throwing final : public http::Application {
  public:
    http::Outcome on_head(const http::RequestHead& head) const override {
        if (head.path == "/head") throw std::runtime_error("thrown on the head");
        if (head.path == "/job")
            return http::Job{[](const http::StillWanted&) -> http::Reply {
                throw std::runtime_error("thrown in a job");
            }};
        return http::Reply{200, http::kTextPlain, "pong"};
    }
};

class SessionBoundary : public ::testing::Test {
  protected:
    SessionBoundary() : work_(boost::asio::make_work_guard(io_)) {
        server_ = std::make_unique<http::Server>(io_, http::admit_all(app_), 1);
        thread_ = std::thread([this] { io_.run(); });
    }
    // The server goes first, while sessions may still be pending: they keep what they share
    // with it alive for themselves.
    ~SessionBoundary() override {
        server_.reset();
        work_.reset();
        io_.stop();
        thread_.join();
    }

    // A new connection served by the server, with `request` sent on it; when `until` is given,
    // after what it received has come to hold it (or the limit has passed).
    service::base::UniqueFd open(const std::string& request, std::string_view until = {}) {
        int pair[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        service::base::UniqueFd client(pair[1]);
        server_->serve(service::base::UniqueFd(pair[0]), {});
        ::send(client.get(), request.data(), request.size(), MSG_NOSIGNAL);
        if (!until.empty()) {
            bool closed = false;
            const std::string received = receive(client.get(), until, &closed);
            EXPECT_NE(received.find(until), std::string::npos) << received;
        }
        return client;
    }

    // All `fd` receives until the service closes it, `until` shows up, or the limit passes.
    static std::string receive(int fd, std::string_view until, bool* closed) {
        std::string received;
        *closed = false;
        for (;;) {
            pollfd waiting{fd, POLLIN, 0};
            if (::poll(&waiting, 1, 5000) <= 0) break;
            char chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n <= 0) {
                *closed = true;
                break;
            }
            received.append(chunk, static_cast<std::size_t>(n));
            if (!until.empty() && received.find(until) != std::string::npos) break;
        }
        return received;
    }

    // Sends `request` on a new connection and returns all it receives until the service closes
    // it, or until "pong" comes, or until the limit passes.
    std::string exchange(const std::string& request, bool* closed) {
        service::base::UniqueFd client = open(request);
        return receive(client.get(), "pong", closed);
    }

    Throwing app_;
    // Declared before the io_context: connections still open when it goes leave their sessions
    // pending until then.
    std::vector<service::base::UniqueFd> clients_;
    boost::asio::io_context io_{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::thread thread_;
    std::unique_ptr<http::Server> server_;  // on the heap, so that a use after it goes shows
};

// HEADERS ending the stream: GET, http, the path (literal, not indexed), :authority.
std::string h2_get(std::string_view path) {
    namespace h2 = test_support::h2;
    return h2::client_start() + h2::frame(h2::kHeaders, h2::kEndHeaders | h2::kEndStream, 1,
                                          h2::request_block("GET", path));
}

TEST_F(SessionBoundary, AnExceptionClosesItsConnectionAloneWithOneLine) {
    const struct Case {
        const char* what;
        std::string request;
    } cases[] = {
        {"HTTP/1 head", "GET /head HTTP/1.1\r\n\r\n"},
        {"HTTP/1 job", "GET /job HTTP/1.1\r\n\r\n"},
        {"HTTP/2 head", h2_get("/head")},
        {"HTTP/2 job", h2_get("/job")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testing::internal::CaptureStderr();
        bool closed = false;
        const std::string received = exchange(c.request, &closed);
        const std::string reported = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(closed);
        EXPECT_EQ(received.find("HTTP/1.1 200"), std::string::npos);
        EXPECT_NE(reported.find("thrown "), std::string::npos) << reported;
        EXPECT_EQ(std::count(reported.begin(), reported.end(), '\n'), 1) << reported;
        // The I/O thread serves on.
        const std::string pong = exchange("GET /ping HTTP/1.1\r\n\r\n", &closed);
        EXPECT_NE(pong.find("HTTP/1.1 200"), std::string::npos) << pong;
    }
}

// The server may go before the io_context that owns its sessions: those still pending (a preface
// not yet whole, an HTTP/1 connection waiting for its next request, an HTTP/2 session after a
// stream) serve on to their end, and the rest go with the io_context.
TEST_F(SessionBoundary, SessionsOutliveTheirServer) {
    for (int round = 0; round < 2; ++round) {
        clients_.push_back(open(std::string(test_support::h2::kPreface.substr(0, 10))));
        clients_.push_back(open("GET /ping HTTP/1.1\r\n\r\n", "pong"));
        clients_.push_back(open(h2_get("/ping"), "pong"));
    }
    server_.reset();
    // The first round's clients leave: their sessions end on the I/O thread, the server gone.
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ::shutdown(clients_[i].get(), SHUT_WR);
        bool closed = false;
        receive(clients_[i].get(), {}, &closed);
        EXPECT_TRUE(closed);
    }
}

}  // namespace
