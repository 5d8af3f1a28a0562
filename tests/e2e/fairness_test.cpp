// One local user holding connections, bodies or replies open cannot keep another user from being
// served: every kind of holder, hundreds of them, while the other user pings, starts and stops.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "approval_fixture.hpp"
#include "approved_core.hpp"
#include "support.hpp"

namespace e2e {
namespace {

// HTTP/2 HEADERS of `method` (GET or POST) for `path` on `stream`.
std::string h2_head(std::string_view method, std::string_view path, std::uint32_t stream,
                    std::uint8_t flags, std::string_view more = {}) {
    return http2::frame(http2::kHeaders, flags, stream, http2::request_block(method, path, more));
}

const std::string kStartHead = start_head(100);

// What a holder sends as it connects, and again every second, then keeps its connection open.
struct Holder {
    const char* kind;
    std::string first, every_second;
    bool client_users_set = false;  // the service serves root alone: holders get 403
    // Ready once a reply arrived on any of them: what they hold has reached its bound.
    bool until_refused = false;
};

std::vector<Holder> holders() {
    constexpr std::uint8_t kEnded = http2::kEndHeaders | http2::kEndStream;
    // SETTINGS_INITIAL_WINDOW_SIZE 0.
    std::string logs = http2::client_start(std::string("\x00\x04\0\0\0\0", 6));
    for (std::uint32_t stream = 1; stream < 20; stream += 2)
        logs += h2_head("GET", "/logs", stream, kEnded);
    return {
        {"a preface byte", "P", ""},
        {"a head awaiting its body", kStartHead, ""},
        {"a body at one byte a second", kStartHead, " "},
        {"HTTP/2 HEADERS without END_STREAM",
         http2::client_start() +
             h2_head("POST", "/start", 1, http2::kEndHeaders, http2::json_content_type()),
         ""},
        {"an answered HTTP/2 GET left open",
         http2::client_start() + h2_head("GET", "/ping", 1, kEnded), ""},
        {"GET /logs given no window", logs, ""},
        {"a user CLIENT_USERS leaves out", "P", "", true},
    };
}

// A child process of the test that runs as a given user and holds connections, and its end.
class Holders {
  public:
    // Opens `count` connections that each behave as `holder`, running as `as`, and keeps them
    // until this object goes. Returns once they are all open (or refused).
    Holders(const Holder& holder, int count, const Nobody& as) {
        int ready[2];
        EXPECT_EQ(::pipe(ready), 0);
        EXPECT_EQ(::pipe(stop_), 0);
        child_ = hold(holder, count, as, ready[1], stop_[0], {ready[0], stop_[1]});
        ::close(ready[1]);
        ::close(stop_[0]);
        char byte;
        EXPECT_EQ(::read(ready[0], &byte, 1), 1) << "the holders did not get going";
        ::close(ready[0]);
    }
    ~Holders() {
        ::close(stop_[1]);
        EXPECT_EQ(exit_status(child_, 10s), 0);
    }
    Holders(const Holders&) = delete;
    Holders& operator=(const Holders&) = delete;

  private:
    static pid_t hold(const Holder& holder, int count, const Nobody& as, int ready, int stop,
                      std::vector<int> parents);
    int stop_[2];
    pid_t child_;
};

pid_t Holders::hold(const Holder& holder, int count, const Nobody& as, int ready, int stop,
                    std::vector<int> parents) {
    return as.run([&] {
        for (const int fd : parents) ::close(fd);  // the test's ends: their closing is the signal
        std::vector<int> held;
        for (int i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            ::fcntl(fd, F_SETFL, O_NONBLOCK);
            const sockaddr_in address = test_support::service_address();
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
            // The kernel's queue may be full while the service is out of room: waited for, not
            // for ever.
            const auto deadline = std::chrono::steady_clock::now() + 1s;
            for (std::string_view rest = holder.first; !rest.empty();) {
                pollfd writable{fd, POLLOUT, 0};
                if (std::chrono::steady_clock::now() > deadline || ::poll(&writable, 1, 1000) != 1)
                    break;
                const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
                if (n <= 0) break;
                rest.remove_prefix(static_cast<std::size_t>(n));
            }
            held.push_back(fd);
        }
        if (holder.until_refused) {
            std::vector<pollfd> replies;
            for (const int fd : held) replies.push_back({fd, POLLIN, 0});
            ::poll(replies.data(), replies.size(), 20000);
        }
        ::write(ready, "r", 1);
        for (;;) {
            pollfd stopped{stop, POLLIN, 0};
            if (::poll(&stopped, 1, 1000) != 0) return 0;
            for (const int fd : held)
                if (!holder.every_second.empty())
                    ::send(fd, holder.every_second.data(), holder.every_second.size(),
                           MSG_NOSIGNAL | MSG_DONTWAIT);
        }
    });
}

class Fairness : public ApprovedCoreTest {
  protected:
    std::string start_body() const { return "{\"path\":\"" + core_ + "\"}"; }

    // GET /ping, POST /start and POST /stop, each answered in time. A connection of a user at
    // its share finds room only among its connections that wait for it: ones the service is
    // still setting up, or writing to, are not, so the first ping may be closed unanswered while
    // the holders settle, and is tried again.
    void served() {
        std::optional<Response> ping;
        EXPECT_TRUE(eventually([&] { return (ping = http1("GET", "/ping")).has_value(); }, 10s));
        ASSERT_TRUE(ping) << "GET /ping";
        EXPECT_EQ(ping->status, 200u);
        const auto start =
            http1("POST", "/start", start_body(), {"content-type: application/json"});
        ASSERT_TRUE(start) << "POST /start";
        EXPECT_EQ(start->status, 200u);
        EXPECT_EQ(start->body, "");
        const auto stop = http1("POST", "/stop");
        ASSERT_TRUE(stop) << "POST /stop";
        EXPECT_EQ(stop->status, 200u);
    }
};

// Hundreds of holders of each kind from one user (nobody), more than the service has descriptors
// for; then root is served, whether root's requests come from another user or, where the holders
// are root's own, its oldest waiting connections make room for them.
TEST_F(Fairness, NoKindOfHolderKeepsAnotherRequestFromBeingServed) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user takes root";
    const Nobody nobody;
    const Nobody root{0, 0};
    for (const auto& holder : holders()) {
        for (const Nobody* as : {&nobody, &root}) {
            if (holder.client_users_set && as == &root) continue;
            SCOPED_TRACE(std::string(holder.kind) + (as == &root ? ", root's own" : ", nobody's"));
            Service::Options options;
            options.descriptor_limit = 256;
            // Something in the log, for the replies to GET /logs to wait with.
            options.env["CORE_STDERR"] = std::string(4000, 'x') + "\\n";
            if (holder.client_users_set) options.env["CLIENT_USERS"] = "root";
            serve(options);
            ASSERT_EQ(
                http1("POST", "/start", start_body(), {"content-type: application/json"})->body,
                "");
            {
                const Holders held(holder, 300, *as);
                served();
            }
            service_.reset();
        }
    }
}

// One user's bodies, each one byte short of its declared 1 MiB and left unfinished, past what the
// whole service would hold (64 MiB): that user's are refused past its share, and another user's
// start is served. Its body, padded with blanks to 600 KiB, is larger than what a filled budget
// may have left over between its last bodies (less than the 512 KiB of a body's last step).
TEST_F(Fairness, OneUserFillingTheBodyBudgetLeavesRoomForAnother) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user takes root";
    serve();
    const std::string head = start_head(1 << 20);
    Holder bodies{"bodies", head + std::string((1 << 20) - 1, ' '), ""};
    bodies.until_refused = true;
    const Holders held(bodies, 70, Nobody{});
    const auto start = http1("POST", "/start", start_body() + std::string(600 << 10, ' '),
                             {"content-type: application/json"});
    ASSERT_TRUE(start);
    EXPECT_EQ(start->status, 200u);
    EXPECT_EQ(start->body, "");
}

}  // namespace
}  // namespace e2e
