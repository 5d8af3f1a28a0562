// An exception thrown while serving one connection closes that connection alone: the real
// sessions on a socket pair, behind an application that throws where it is told to.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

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
        server_.emplace(io_, http::admit_all(app_), 1);
        thread_ = std::thread([this] { io_.run(); });
    }
    ~SessionBoundary() override {
        work_.reset();
        io_.stop();
        thread_.join();
    }

    // Sends `request` on a new connection and returns all it receives until the service closes
    // it, or until the limit passes.
    std::string exchange(const std::string& request, bool* closed) {
        int pair[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        server_->serve(pair[0], {});
        ::send(pair[1], request.data(), request.size(), MSG_NOSIGNAL);
        std::string received;
        *closed = false;
        for (;;) {
            pollfd waiting{pair[1], POLLIN, 0};
            if (::poll(&waiting, 1, 5000) <= 0) break;
            char chunk[4096];
            const ssize_t n = ::recv(pair[1], chunk, sizeof chunk, 0);
            if (n <= 0) {
                *closed = true;
                break;
            }
            received.append(chunk, static_cast<std::size_t>(n));
            if (received.find("pong") != std::string::npos) break;
        }
        ::close(pair[1]);
        return received;
    }

    // Sessions still pending hold what the server counts for them: the io_context, which owns
    // them, goes first.
    Throwing app_;
    std::optional<http::Server> server_;
    boost::asio::io_context io_{1};
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::thread thread_;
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

}  // namespace
