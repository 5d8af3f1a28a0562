// What a client may make the service hold, end to end: trailers after a chunked or HTTP/2 body,
// and the bytes of unfinished bodies across every connection.
#include <gtest/gtest.h>
#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>
#include <map>
#include <memory>

#include "support.hpp"

namespace e2e {
namespace {

bool ping_ok() {
    const auto r = http1("GET", "/ping");
    return r && r->status == 200;
}

const std::string kChunkedStart =
    "POST /start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
    "Transfer-Encoding: chunked\r\n\r\n2\r\n[]\r\n0\r\n";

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
    const std::string head =
        "POST /start HTTP/1.1\r\nhost: 127.0.0.1:47890\r\ncontent-type: application/json\r\n"
        "content-length: " +
        std::to_string(kDeclared) + "\r\n\r\n";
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
// then waiting, its stream left open; records how each stream is answered.
class HeldStreams {
  public:
    HeldStreams(int streams, std::size_t bytes) : bytes_(bytes) {
        nghttp2_session_callbacks* callbacks;
        nghttp2_session_callbacks_new(&callbacks);
        nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
        nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_close);
        nghttp2_session_client_new(&session_, callbacks, this);
        nghttp2_session_callbacks_del(callbacks);
        nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
        std::vector<nghttp2_nv> nva;
        for (const auto& [name, value] : kH2Start)
            nva.push_back({(uint8_t*)name.data(), (uint8_t*)value.data(), name.size(), value.size(),
                           NGHTTP2_NV_FLAG_NONE});
        nghttp2_data_provider provider{};
        provider.read_callback = read_body;
        for (int i = 0; i < streams; ++i) {
            const int32_t id =
                nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(), &provider, this);
            streams_[id];
        }
    }
    ~HeldStreams() { nghttp2_session_del(session_); }

    // Exchanges frames until every stream has sent its bytes or has been answered.
    bool settle(std::chrono::milliseconds limit = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            const uint8_t* data;
            for (ssize_t n; (n = nghttp2_session_mem_send(session_, &data)) > 0;)
                if (!connection_.send({reinterpret_cast<const char*>(data), std::size_t(n)}))
                    return false;
            bool settled = true;
            for (const auto& [id, s] : streams_) settled &= s.sent == bytes_ || s.status != 0;
            if (settled) return true;
            pollfd waiting{connection_.fd(), POLLIN, 0};
            if (::poll(&waiting, 1, 50) <= 0) continue;
            uint8_t in[16 * 1024];
            const ssize_t got = ::recv(connection_.fd(), in, sizeof in, 0);
            if (got <= 0 || nghttp2_session_mem_recv(session_, in, std::size_t(got)) < 0)
                return false;
        }
        return false;
    }

    std::size_t answered(unsigned status) const {
        std::size_t n = 0;
        for (const auto& [id, s] : streams_) n += s.status == status;
        return n;
    }

  private:
    struct Stream {
        std::size_t sent = 0;
        unsigned status = 0;
    };

    static HeldStreams& self(void* user_data) { return *static_cast<HeldStreams*>(user_data); }

    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                         size_t namelen, const uint8_t* value, size_t valuelen, uint8_t,
                         void* user_data) {
        if (std::string_view(reinterpret_cast<const char*>(name), namelen) == ":status")
            self(user_data).streams_[frame->hd.stream_id].status = static_cast<unsigned>(
                std::stoul(std::string(reinterpret_cast<const char*>(value), valuelen)));
        return 0;
    }

    static int on_close(nghttp2_session*, int32_t, uint32_t, void*) { return 0; }

    static ssize_t read_body(nghttp2_session*, int32_t id, uint8_t* buf, size_t length, uint32_t*,
                             nghttp2_data_source*, void* user_data) {
        auto& s = self(user_data);
        Stream& stream = s.streams_[id];
        const std::size_t n = std::min(length, s.bytes_ - stream.sent);
        if (n == 0) return NGHTTP2_ERR_DEFERRED;  // the body never ends
        std::memset(buf, ' ', n);
        stream.sent += n;
        return static_cast<ssize_t>(n);
    }

    Connection connection_;
    nghttp2_session* session_ = nullptr;
    std::size_t bytes_;
    std::map<int32_t, Stream> streams_;
};

TEST(BodyBudget, Http2BodiesPastTheBudgetAreRefusedWhilePingAnswers) {
    Service service;
    constexpr int kFirst = static_cast<int>(kFit) / 2;
    HeldStreams first(kFirst, kHeld), second(static_cast<int>(kFit) + 8 - kFirst, kHeld);
    ASSERT_TRUE(first.settle());
    ASSERT_TRUE(second.settle());
    EXPECT_GE(first.answered(503) + second.answered(503), 8u);
    EXPECT_EQ(first.answered(503) + second.answered(503) + first.answered(0) + second.answered(0),
              kFit + 8);
    const auto ping = h2("GET", "/ping");
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->status, 200u);
}

}  // namespace
}  // namespace e2e
