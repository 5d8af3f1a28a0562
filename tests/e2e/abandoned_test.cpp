// Starts and stops nobody waits for any more: HTTP/2 streams reset and HTTP/1 clients gone before
// their turn are not carried out, and one connection cannot queue work in front of another's stop.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <cstdint>
#include <filesystem>

#include "support.hpp"
#include "support/core_records.hpp"
#include "support/poll.hpp"
#include "support/process_info.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Reads the server's frames until it resets `stream` with REFUSED_STREAM, or time runs out.
bool refused(Connection& c, uint32_t stream, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string in;
    std::size_t at = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd waiting{c.fd(), POLLIN, 0};
        if (::poll(&waiting, 1, 100) <= 0) continue;
        char buf[64 * 1024];
        const ssize_t n = ::recv(c.fd(), buf, sizeof buf, 0);
        if (n <= 0) return false;
        in.append(buf, static_cast<std::size_t>(n));
        while (in.size() >= at + 9) {
            const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(in[at + i]); };
            const std::size_t length = (byte(0) << 16) | (byte(1) << 8) | byte(2);
            if (in.size() < at + 9 + length) break;
            const uint32_t id =
                ((byte(5) & 0x7f) << 24) | (byte(6) << 16) | (byte(7) << 8) | byte(8);
            if (byte(3) == http2::kRstStream && id == stream && length == 4 &&
                byte(12) == http2::kRefusedStream)
                return true;
            at += 9 + length;
        }
    }
    return false;
}

class AbandonedTest : public testing::Test {
  protected:
    void SetUp() override {
        core_ = dir_.file("core");
        test_support::copy_core(TEST_CORE_PATH, core_);
        // Seconds of hashing without using disk; its digest is not the approved one.
        large_ = dir_.file("large");
        fs::copy_file(core_, large_);
        test_support::unpin_core_file(large_);  // a copy may keep the flag (macOS)
        fs::resize_file(large_, std::uint64_t{1} << 30);
        test_support::pin_core_file(large_);
        Service::Options options;
        options.env["TOKEN"] = sha256_of(core_);
        options.env["CORE_STARTS"] = dir_.file("starts");
        service_.emplace(options);
    }

    void TearDown() override {
        for (pid_t pid : starts()) ::kill(pid, SIGKILL);
    }

    std::vector<pid_t> starts() const { return test_support::starts(dir_.file("starts")); }

    static std::string body(const std::string& path) { return "{\"path\":\"" + path + "\"}"; }

    TempDir dir_;
    std::string core_, large_;
    std::optional<Service> service_;
};

TEST_F(AbandonedTest, ResetAndDepartedStartsAreDroppedAndAStopIsNotHeldBehindThem) {
    // Two starts that digest a large file keep the blocking pool busy, so everything after them
    // waits its turn. Behind them, on 10 connections, 900 starts each reset at once (nghttp2 ends
    // a connection after 1,000 resets), then one more left waiting: it is refused unrun, as the
    // connection has as many starts in flight as it may. That refusal also shows that the
    // connection's frames have all been read.
    std::vector<std::unique_ptr<Connection>> attackers;
    for (int c = 0; c < 10; ++c) {
        auto& h2c = *attackers.emplace_back(std::make_unique<Connection>());
        std::string bytes = http2::client_start();
        uint32_t stream = 1;
        if (c == 0) {
            for (; stream < 5; stream += 2) bytes += http2::start_stream(stream, body(large_));
        }
        for (int i = 0; i < 900; ++i, stream += 2)
            bytes += http2::start_stream(stream, body(core_)) + http2::reset(stream);
        bytes += http2::start_stream(stream, body(core_));
        std::thread sender([&] { h2c.send(bytes); });
        EXPECT_TRUE(refused(h2c, stream, 20s)) << "connection " << c;
        sender.join();
    }

    // An HTTP/1 client that sends a start and leaves.
    Connection departed;
    const std::string start_body = body(core_);
    departed.send(start_head(start_body.size()) + start_body);
    departed.shutdown_write();

    const auto begun = std::chrono::steady_clock::now();
    Connection stopper;
    stopper.send(http1_request("POST", "/stop", {"content-length: 0"}));
    const auto stopped = stopper.read_response(20s);
    ASSERT_TRUE(stopped) << "no reply to the stop within 20 s";
    EXPECT_EQ(stopped->status, 200u);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 20s);

    // The departed client's job has come and gone once its connection is closed.
    EXPECT_TRUE(departed.closed_by_peer(20s));
    EXPECT_TRUE(starts().empty()) << starts().size() << " cores launched for nobody";
}

TEST_F(AbandonedTest, AClientThatStopsSendingDuringItsStartGetsTheReplyThenTheClose) {
    // The client shuts its sending side once its start is under way (the service digests the
    // large file): the start is carried out and answered, and as nothing more can come, the
    // connection is closed rather than left waiting for a next request for ever.
    Connection client;
    const std::string start_body = body(large_);
    client.send(start_head(start_body.size()) + start_body);
    ASSERT_TRUE(test_support::eventually(
        [&] { return test_support::holds_open(service_->pid(), large_); }));
    client.shutdown_write();

    const auto reply = client.read_response(30s);
    ASSERT_TRUE(reply) << "no reply to the start";
    EXPECT_EQ(reply->status, 200u);
    EXPECT_TRUE(client.closed_by_peer(10s));
}

}  // namespace
}  // namespace e2e
