// The service end to end: process entry, listener, HTTP/1 and h2c, ping, logs and the 405 replies.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <regex>
#include <thread>

#include "support.hpp"

namespace e2e {
namespace {

void expect_text_reply(const Response& r, unsigned status, std::string_view content_type,
                       std::string_view body, bool head_request = false) {
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.count("content-type"), 1u);
    EXPECT_EQ(r.header("content-type").value_or(""), content_type);
    if (!head_request) {
        EXPECT_EQ(r.header("content-length").value_or(""), std::to_string(body.size()));
    }
    EXPECT_TRUE(r.header("date").has_value());
    EXPECT_EQ(r.body, body);
}

TEST(Ping, AnswersTokenOrTheBuiltInDigest) {
    struct Case {
        std::optional<std::string> token;
        std::optional<std::string> body;  // nothing: the built-in digest
    } cases[] = {{std::nullopt, std::nullopt},
                 {"", std::nullopt},
                 {"\xff\xfe", std::nullopt},
                 {"ABC def\n", "ABC def\n"}};
    for (const auto& c : cases) {
        Service::Options options;
        if (c.token)
            options.env["TOKEN"] = *c.token;
        else
            ::unsetenv("TOKEN");
        Service service(options);
        for (const auto& r : {http1("GET", "/ping"), h2("GET", "/ping")}) {
            ASSERT_TRUE(r);
            if (c.body) {
                expect_text_reply(*r, 200, "text/plain; charset=utf-8", *c.body);
            } else {
                EXPECT_TRUE(std::regex_match(r->body, std::regex("[0-9a-f]{64}"))) << r->body;
            }
        }
    }
}

TEST(Logs, EmptyRingGivesAnEmptyPlainTextBody) {
    Service service;
    for (const auto& r : {http1("GET", "/logs"), h2("GET", "/logs")}) {
        ASSERT_TRUE(r);
        expect_text_reply(*r, 200, "text/plain", "");
    }
}

constexpr std::pair<const char*, const char*> kRefused[] = {
    {"GET", "/nothing"}, {"GET", "/"},      {"DELETE", "/ping"}, {"POST", "/ping"},
    {"POST", "/logs"},   {"GET", "/start"}, {"GET", "/stop"},    {"HEAD", "/ping"},
    {"GET", "/PING"},    {"PUT", "/logs"},
};

TEST(Refusals, MethodNotAllowedOnHttp10AndHttp11Persistent) {
    Service service;
    Connection persistent;
    for (const auto& [method, target] : kRefused) {
        const std::string head = std::string(method) + " " + target;
        Connection once;
        once.send(head + " HTTP/1.0\r\n\r\n");
        const bool head_request = std::string(method) == "HEAD";
        auto r10 = once.read_response(10s, head_request);
        ASSERT_TRUE(r10) << head;
        EXPECT_EQ(r10->status_line, "HTTP/1.0 405 Method Not Allowed");
        EXPECT_TRUE(once.closed_by_peer());

        persistent.send(head + " HTTP/1.1\r\nhost: 127.0.0.1\r\n\r\n");
        auto r11 = persistent.read_response(10s, head_request);
        ASSERT_TRUE(r11) << head;
        for (const auto* r : {&*r10, &*r11}) {
            // A reply to HEAD announces the length of the body it leaves out.
            expect_text_reply(*r, 405, "text/plain; charset=utf-8",
                              head_request ? "" : "HTTP method not allowed", head_request);
            if (head_request) {
                EXPECT_EQ(r->header("content-length").value_or(""), "23");
            }
        }
        for (const auto& header : r11->headers)
            EXPECT_TRUE(std::none_of(header.first.begin(), header.first.end(), ::isupper))
                << header.first;
    }
}

TEST(Refusals, MethodNotAllowedOnConcurrentH2Streams) {
    Service service;
    TempDir dir;
    std::vector<std::string> args{"--http2-prior-knowledge", "-Z", "--parallel-immediate"};
    int i = 0;
    for (const auto& [method, target] : kRefused) {
        if (std::string(method) == "HEAD") continue;  // curl reads no body for HEAD
        args.insert(args.end(), {"-X", method, "-D", dir.file("h" + std::to_string(i)), "-o",
                                 dir.file("b" + std::to_string(i)),
                                 std::string("http://127.0.0.1:47890") + target});
        ++i;
        args.push_back("--next");
        args.push_back("--http2-prior-knowledge");
    }
    args.resize(args.size() - 2);
    std::string command = "curl -s";
    for (const auto& a : args) command += " '" + a + "'";
    run(command);
    const auto to_head = curl({"--http2-prior-knowledge", "-I", "http://127.0.0.1:47890/ping"});
    ASSERT_TRUE(to_head);
    EXPECT_EQ(to_head->status, 405u);
    EXPECT_EQ(to_head->header("content-length").value_or(""), "23");
    for (int k = 0; k < i; ++k) {
        EXPECT_EQ(read_file(dir.file("b" + std::to_string(k))), "HTTP method not allowed");
        const std::string head = read_file(dir.file("h" + std::to_string(k)));
        EXPECT_NE(head.find("HTTP/2 405"), std::string::npos) << head;
        EXPECT_NE(head.find("content-type: text/plain; charset=utf-8"), std::string::npos);
    }
}

TEST(Listener, BindFailureReportsAndAborts) {
    const int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;  // the port may still be in TIME_WAIT from an earlier test
    ::setsockopt(blocker, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr_in address = test_support::service_address();
    ASSERT_EQ(::bind(blocker, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(blocker, 1), 0);
    Service::Options options;
    options.wait_until_listening = false;
    Service service(options);
    const auto status = service.wait_exit();
    ::close(blocker);
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGABRT);
    const std::string expected =
        "error binding to 127.0.0.1:47890: error creating server listener: " +
        std::string(std::strerror(EADDRINUSE)) + " (os error " + std::to_string(EADDRINUSE) + ")";
    EXPECT_NE(service.stderr_text().find(expected), std::string::npos) << service.stderr_text();
}

TEST(Listener, RunsWithStandardDescriptorsClosedAndEndsOnSigterm) {
    Service::Options options;
    options.close_standard_descriptors = true;
    Service service(options);
    auto r = http1("GET", "/ping");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200u);
    ::kill(service.pid(), SIGTERM);
    const auto status = service.wait_exit();
    ASSERT_TRUE(status);
    EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGTERM);
}

TEST(Listener, ServesLoopbackIpv4Only) {
    Service service;
    const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(47890);
    address.sin6_addr = in6addr_loopback;
    EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

TEST(Listener, ClientsThatVanishLeaveTheServiceUnharmed) {
    Service service;
    for (int i = 0; i < 50; ++i) {
        Connection c;
        c.send("GET /logs HTTP/1.1\r\nhost: x\r\n\r\n");  // and close without reading
    }
    for (int i = 0; i < 20; ++i) {
        Connection c;
        c.send(http1_request("POST", "/start", {"content-length: 100"}, "{\"pa"));  // half a body
    }
    auto r = http1("GET", "/ping");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200u);
}

// More replies than the socket buffers hold, to a client that sends its requests at once and
// starts reading only once its small receive buffer is full: the service's sends block, and it
// must finish each reply, in order, part by part.
TEST(Http1, PipelinedRequestsGetEveryReplyWholeAndInOrder) {
    // 6 MB of replies: more than the service's send buffer can grow to (4 MB by default).
    const std::string token(2000, 'p');
    Service::Options options;
    options.env["TOKEN"] = token;
    Service service(options);
    constexpr int kRequests = 3000;
    std::string burst;
    for (int i = 0; i < kRequests; ++i) burst += "GET /ping HTTP/1.1\r\nhost: 127.0.0.1\r\n\r\n";
    burst += "GET /ping HTTP/1.1\r\nconnection: close\r\n\r\n";
    Connection c(4096);
    std::thread sender([&] { c.send(burst); });  // blocks until the service has read it all
    EXPECT_TRUE(eventually([&] { return c.pending() >= 4096; }));
    for (int i = 0; i <= kRequests; ++i) {
        auto r = c.read_response();
        ASSERT_TRUE(r) << "reply " << i;
        ASSERT_EQ(r->status, 200u) << "reply " << i;
        ASSERT_EQ(r->body, token) << "reply " << i;
    }
    sender.join();
    EXPECT_TRUE(c.closed_by_peer());
}

TEST(Http1, MalformedRequestsGet400AndTheServiceGoesOn) {
    Service service;
    for (const char* bad : {"GARBAGE\r\n\r\n", "GET /ping HTTP/9.9\r\n\r\n",
                            "GET /ping HTTP/1.1\r\nbad header\r\n\r\n"}) {
        Connection c;
        c.send(bad);
        auto r = c.read_response();
        ASSERT_TRUE(r) << bad;
        EXPECT_EQ(r->status, 400u) << bad;
    }
    Connection c;
    c.send("GET /" + std::string(64 * 1024, 'a') + " HTTP/1.1\r\n\r\n");
    auto r = c.read_response();
    ASSERT_TRUE(r);
    EXPECT_GE(r->status, 400u);
    EXPECT_EQ(http1("GET", "/ping")->status, 200u);
}

// Framing by Transfer-Encoding: only a final chunked tells where a body ends. Anything else must
// end the connection after its refusal, so that body bytes (here a whole request) are never read
// as the next request; HTTP/1.0 cannot be trusted with it at all and closes after its reply.
TEST(Http1, TransferCodingsThatHideTheBodyEndTheConnection) {
    Service service;
    const std::string smuggled = "GET /ping HTTP/1.1\r\nhost: 127.0.0.1\r\n\r\n";
    const std::string chunk = "5\r\nhello\r\n0\r\n\r\n";
    struct Case {
        std::string version, codings, body;
        unsigned status;
    };
    const Case cases[] = {
        {"HTTP/1.1", "gzip", smuggled, 400},          {"HTTP/1.1", "xchunked", smuggled, 400},
        {"HTTP/1.1", "chunked, gzip", smuggled, 400}, {"HTTP/1.1", "chunked, chunked", chunk, 400},
        {"HTTP/1.1", "gzip, chunked", chunk, 501},    {"HTTP/1.0", "chunked", chunk, 200},
        {"HTTP/1.1", "chunked", chunk, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version + " " + c.codings);
        Connection conn;
        conn.send("GET /ping " + c.version + "\r\nhost: 127.0.0.1\r\nconnection: keep-alive\r\n" +
                  "transfer-encoding: " + c.codings + "\r\n\r\n" + c.body + smuggled);
        auto r = conn.read_response();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        // A body left unread ends the connection too: nothing after it is parsed.
        EXPECT_TRUE(conn.closed_by_peer());
    }
    // A chunked body that is read: HTTP/1.1 goes on to the next request, HTTP/1.0 does not.
    for (const std::string version : {"HTTP/1.1", "HTTP/1.0"}) {
        SCOPED_TRACE(version + " chunked start body");
        Connection conn;
        conn.send("POST /start " + version +
                  "\r\nhost: 127.0.0.1\r\nconnection: keep-alive\r\n"
                  "content-type: application/json\r\ntransfer-encoding: chunked\r\n\r\n" +
                  "2\r\n{}\r\n0\r\n\r\n" + smuggled);
        ASSERT_TRUE(conn.read_response());
        if (version == "HTTP/1.0") {
            EXPECT_TRUE(conn.closed_by_peer());
        } else {
            auto next = conn.read_response();
            ASSERT_TRUE(next);
            EXPECT_EQ(next->status, 200u);
        }
    }
}

// A reply sent before the request was read to its end must still reach a client that is busy
// sending the rest: the service reads and drops that rest instead of resetting the connection,
// and parses none of it (here it is all requests, none of which may be answered).
TEST(Http1, EarlyRepliesReachAClientStillSending) {
    Service service;
    const std::string ping = "GET /ping HTTP/1.1\r\nhost: 127.0.0.1:47890\r\n\r\n";
    std::string rest;
    while (rest.size() < 8 * 1024 * 1024) rest += ping;
    const auto post = [](const std::vector<std::string>& headers) {
        return http1_request("POST", "/start", headers);
    };
    const std::string length = "content-length: " + std::to_string(rest.size());
    struct Case {
        const char* what;
        std::string head;
        unsigned status;
        int rounds;
    } cases[] = {
        {"length over the bound", post({length}), 413, 50},
        {"chunks over the bound", post({"transfer-encoding: chunked"}) + "fffffff\r\n", 413, 10},
        {"media type refused", post({"content-type: text/html", length}), 415, 10},
        {"foreign page", post({"origin: https://example.com", length}), 403, 10},
        {"malformed head", "POST /start HTTP/1.1\r\nbad header\r\n\r\n", 400, 10},
    };
    for (const auto& c : cases) {
        for (int round = 0; round < c.rounds; ++round) {
            Connection client;
            ASSERT_TRUE(client.send(c.head + rest)) << c.what << ", round " << round;
            client.shutdown_write();
            const auto r = client.read_response();
            ASSERT_TRUE(r) << c.what << ", round " << round;
            EXPECT_EQ(r->status, c.status) << c.what;
            EXPECT_FALSE(client.read_response()) << c.what << ": a dropped request was answered";
        }
    }
}

// A client that stops sending after an early reply, and never closes, cannot keep the
// connection open.
TEST(Http1, LingeringAfterAnEarlyReplyIsBounded) {
    Service service;
    Connection client;
    client.send(
        http1_request("POST", "/start", {"content-length: 99999999"}, std::string(4096, 'x')));
    const auto r = client.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413u);
    // The service ends its side at once; after the bound it closes, and sends then fail.
    EXPECT_TRUE(client.closed_by_peer());
    EXPECT_TRUE(eventually([&] { return !client.send("x"); }, 20s));
}

}  // namespace
}  // namespace e2e
