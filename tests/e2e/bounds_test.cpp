// What a client may make the service hold, end to end: trailers after a chunked or HTTP/2 body,
// and the bytes of unfinished bodies across every connection.
#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>

#include <memory>
#include <vector>

#include "support.hpp"

namespace e2e {
namespace {

bool ping_ok() {
    const auto r = http1("GET", "/ping");
    return r && r->status == 200;
}

// A chunked start whose one chunk is "[]"; the trailer's lines and its blank line come next.
const std::string kChunkedStart = http1_request(
    "POST", "/start", {"content-type: application/json", "transfer-encoding: chunked"},
    "2\r\n[]\r\n0\r\n");

// What the service answers the body "[]" with, trailers or not.
constexpr std::string_view kEmptyArrayError =
    "Request body deserialize error: invalid length 0, expected struct StartParams with 3 "
    "elements at line 1 column 2";

// A trailer past the bound is refused as a head past it would be, and no trailer, however made,
// ends the service: the next client is served.
TEST(Trailers, PastTheHeadBoundAreRefusedAndTheServiceServesOn) {
    std::string many;
    for (int i = 0; i < 400000; ++i) many += "X: 1\r\n";
    const struct Case {
        const char* what;
        std::string trailer;  // its lines, each ending in CRLF
    } cases[] = {
        {"a value of 65,534 bytes", "X: " + std::string(65534, 'a') + "\r\n"},
        {"a name of 65,534 bytes", std::string(65534, 'X') + ": 1\r\n"},
        {"400,000 small fields", many},
        {"a value just past the head bound", "X: " + std::string(16 * 1024, 'a') + "\r\n"},
    };
    Service service;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Connection client;
        client.send(kChunkedStart + c.trailer + "\r\n");
        const auto r = client.read_response();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 431u);
        EXPECT_EQ(r->header("connection").value_or(""), "close");
        EXPECT_TRUE(client.closed_by_peer());
        ASSERT_TRUE(ping_ok());
    }
    EXPECT_FALSE(service.wait_exit(0ms)) << "the service ended";
}

TEST(Trailers, WithinTheBoundAreIgnored) {
    Service service;
    Connection client;
    client.send(kChunkedStart + "X-Check: 1\r\nX-More: " + std::string(4096, 'b') +
                "\r\n\r\nGET /ping HTTP/1.1\r\n\r\n");
    auto r = client.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400u);
    EXPECT_EQ(r->body, kEmptyArrayError);
    r = client.read_response();  // the connection goes on with the next request
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200u);
}

const Fields kH2Start = {{":method", "POST"},
                         {":scheme", "http"},
                         {":path", "/start"},
                         {":authority", "127.0.0.1:47890"},
                         {"content-type", "application/json"}};

// A body that ends with trailers is answered as it would be without them; a trailer past the
// head bound resets its stream alone.
TEST(Trailers, EndAnHttp2BodyAndAreBounded) {
    Service service;
    const auto plain = h2_fields(kH2Start, "[]");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 400u);
    EXPECT_EQ(plain->body, kEmptyArrayError);
    const auto trailed = h2_fields(kH2Start, "[]", {{"x-check", "1"}});
    ASSERT_TRUE(trailed) << "no reply to a body that ends in trailers";
    EXPECT_EQ(trailed->status, plain->status);
    EXPECT_EQ(trailed->body, plain->body);

    EXPECT_FALSE(h2_fields(kH2Start, "[]", {{"x-check", std::string(16 * 1024, 'a')}}));
    EXPECT_EQ(h2_fields(kH2Start, "[]")->status, 400u);
}

// Bodies of one byte short of 1 MiB, each left unfinished: together they reach one user's share
// (16 MiB) of the budget for unfinished bodies, charged as received, past which each is refused
// with 503.
constexpr std::size_t kDeclared = 1 << 20;
constexpr std::size_t kHeld = kDeclared - 1;
constexpr std::size_t kFit = (16u << 20) / kHeld;  // the most that fit the share

TEST(BodyBudget, Http1BodiesPastTheBudgetAreRefusedWhilePingAnswers) {
    Service service;
    const std::string head = start_head(kDeclared);
    const std::string body(kHeld, ' ');
    std::vector<std::unique_ptr<Connection>> held;
    for (std::size_t i = 0; i < kFit + 8; ++i) {
        held.push_back(std::make_unique<Connection>());
        ASSERT_TRUE(held.back()->send(head + body)) << i;
    }
    // Every byte sent is read: kept for its body, or dropped after a refusal.
    ASSERT_TRUE(eventually([&] {
        std::size_t answered = 0;
        for (const auto& c : held) answered += c->pending() > 0;
        return answered >= held.size() - kFit;
    })) << "bodies past the budget were not refused";
    ASSERT_TRUE(ping_ok());
    std::size_t refused = 0;
    for (auto& c : held) {
        if (c->pending() == 0) continue;
        const auto r = c->read_response();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 503u);
        EXPECT_EQ(r->header("connection").value_or(""), "close");
        EXPECT_TRUE(c->closed_by_peer());
        ++refused;
    }
    EXPECT_GE(refused, held.size() - kFit);
    // Their budget comes back when they close.
    held.clear();
    EXPECT_TRUE(eventually([&] {
        Connection c;
        c.send(head + body + " ");
        const auto r = c.read_response();
        return r && r->status == 400;  // a body of spaces alone does not decode
    }));
}

// One HTTP/2 connection with `streams` POST /start streams, each sending `bytes` of body and
// then waiting, its stream left open.
std::unique_ptr<http2::HeldStreams> held_starts(int streams, std::size_t bytes) {
    auto held = std::make_unique<http2::HeldStreams>(http2::HeldStreams::Settle::sent);
    std::vector<nghttp2_nv> fields;
    for (const auto& [name, value] : kH2Start) fields.push_back(http2::field(name, value));
    for (int i = 0; i < streams; ++i) held->open(fields, false, bytes);
    return held;
}

TEST(BodyBudget, Http2BodiesPastTheBudgetAreRefusedWhilePingAnswers) {
    Service service;
    constexpr int kFirst = static_cast<int>(kFit) / 2;
    // The first connection's bodies are all in before the second's begin.
    std::unique_ptr<http2::HeldStreams> first[] = {held_starts(kFirst, kHeld)};
    ASSERT_EQ(http2::settle(first, 30s), 0u);
    std::unique_ptr<http2::HeldStreams> second[] = {
        held_starts(static_cast<int>(kFit) + 8 - kFirst, kHeld)};
    ASSERT_EQ(http2::settle(second, 30s), 0u);
    ASSERT_FALSE(first[0]->closed() || second[0]->closed());
    const auto answered = [&](unsigned status) {
        return first[0]->answered(status) + second[0]->answered(status);
    };
    EXPECT_GE(answered(503), 8u);
    EXPECT_EQ(answered(503) + answered(0), kFit + 8);
    EXPECT_EQ(first[0]->refused() + second[0]->refused(), static_cast<long>(answered(503)))
        << "a stream refused otherwise than with 503";
    const auto ping = h2("GET", "/ping");
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->status, 200u);
}

}  // namespace
}  // namespace e2e
