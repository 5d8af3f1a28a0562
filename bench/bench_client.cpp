// The benchmark driver's own HTTP/1.1 client for what wrk and h2load cannot do: timing a start,
// watching the log ring fill, and holding many idle connections while reading the service's RSS.
//
//   bench_client get PATH                        print the body of GET PATH
//   bench_client start CORE ARG                  POST /start {"path": CORE, "arg": ARG}
//   bench_client stop                            POST /stop
//   bench_client wait-logs COUNT LENGTH SECONDS  wait until /logs holds exactly the last 100 of
//                                                COUNT lines of LENGTH bytes (see bench_core)
//   bench_client time-start CORE RUNS            median microseconds from sending POST /start of
//                                                CORE to its (empty) reply; stops it before each
//   bench_client intake CORE COUNT LENGTH RUNS   median microseconds from POST /start of CORE
//                                                writing COUNT:LENGTH to its last line in /logs
//   bench_client hold N PID                      open N connections, one GET /ping on each, keep
//                                                them open and print PID's "VmRSS VmHWM" in KiB
//   bench_client cancelled-starts CORE N         send N HTTP/2 POST /start of CORE, each reset at
//                                                once (900 a connection), then print the
//                                                microseconds a POST /stop on another connection
//                                                takes to be answered
//   bench_client connections SECONDS THREADS     HTTP/1.0 GET /ping on a new connection each, one
//                                                after another on each of THREADS threads; print
//                                                requests per second
//   bench_client attack KIND N PID               the attack KIND on N connections, held open:
//                                                trailers (a chunked start whose trailer runs to
//                                                64 KiB of small fields), h1-bodies (a start body
//                                                one byte short of its 1 MiB), h1-heads (a start
//                                                head just under 16 KiB whose body never comes),
//                                                h2-bodies (100 streams a connection, each such a
//                                                body), h2-paths (100 GET streams a connection,
//                                                each a :path of 15 KiB, never ended), h2-logs
//                                                (100 GET /logs a connection over 4 s, its window
//                                                0: a core must keep changing the log); print
//                                                PID's "VmHWM" while held, the microseconds of a
//                                                GET /ping meanwhile (-1: none in 60 s), "VmRSS"
//                                                once PID has closed them all (its descriptors
//                                                back to what it had before), in KiB, then the
//                                                connections PID had closed and the requests it
//                                                had refused (answered or reset) while held
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/wire.hpp"

namespace {

namespace h2 = test_support::h2;
using Clock = std::chrono::steady_clock;
constexpr std::size_t kLogCapacity = 100;

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what);
}

// A connection given a timeout heard nothing within it.
struct TimedOut : std::runtime_error {
    TimedOut() : std::runtime_error("no reply in time") {}
};

struct Response {
    unsigned status = 0;
    std::string body;
};

// One persistent connection to the service.
class Connection {
  public:
    // With a `timeout`, each of its connect, sends and receives gives up after that long.
    explicit Connection(std::chrono::seconds timeout = {})
        : fd_(test_support::connect_service(timeout)) {
        if (fd_ >= 0) return;
        if (errno == EINPROGRESS || errno == EAGAIN) throw TimedOut();
        fail(std::string("connect: ") + std::strerror(errno));
    }
    ~Connection() { ::close(fd_); }
    int fd() const { return fd_; }

    // Sends every byte, whatever the service does with them.
    void send_all(std::string_view bytes) {
        test_support::send_all(fd_, bytes);  // refused and closed: the rest is not for it
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    void send(std::string_view method, std::string_view path, std::string_view body = {}) {
        std::string request;
        request.append(method).append(" ").append(path).append(" HTTP/1.1\r\n");
        request += "host: 127.0.0.1:47890\r\n";
        if (method == "POST") {
            request += "content-type: application/json\r\ncontent-length: ";
            request += std::to_string(body.size());
            request += "\r\n";
        }
        request += "\r\n";
        request.append(body);
        if (test_support::send_all(fd_, request)) return;
        if (errno == EAGAIN || errno == EWOULDBLOCK) throw TimedOut();
        fail(std::string("send: ") + std::strerror(errno));
    }

    Response receive() {
        std::size_t head_end;
        while ((head_end = in_.find("\r\n\r\n")) == std::string::npos) fill();
        const std::string head = in_.substr(0, head_end + 2);
        Response response;
        if (head.size() < 12 || head.compare(0, 5, "HTTP/") != 0) fail("bad status line");
        response.status = static_cast<unsigned>(std::atoi(head.c_str() + 9));
        std::size_t length = 0;
        for (std::size_t at = head.find("\r\n") + 2; at < head.size();) {
            const std::size_t end = head.find("\r\n", at);
            std::string line = head.substr(at, end - at);
            std::transform(line.begin(), line.end(), line.begin(), ::tolower);
            if (line.rfind("content-length:", 0) == 0)
                length = std::strtoul(line.c_str() + 15, nullptr, 10);
            at = end + 2;
        }
        in_.erase(0, head_end + 4);
        while (in_.size() < length) fill();
        response.body = in_.substr(0, length);
        in_.erase(0, length);
        return response;
    }

    Response request(std::string_view method, std::string_view path, std::string_view body = {}) {
        send(method, path, body);
        return receive();
    }

  private:
    void fill() {
        char buffer[64 * 1024];
        const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) return;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) throw TimedOut();
        if (n <= 0) fail("connection closed by the service");
        in_.append(buffer, static_cast<std::size_t>(n));
    }

    int fd_ = -1;
    std::string in_;
};

std::string json_text(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

std::string start_body(std::string_view core, std::string_view arg) {
    return "{\"path\": " + json_text(core) + ", \"arg\": " + json_text(arg) + "}";
}

// Line `number` as bench_core writes it, without its LF.
std::string core_line(long number, long length) {
    std::string line = std::to_string(number);
    line.resize(static_cast<std::size_t>(length), '.');
    return line;
}

// The /logs body once the ring holds the last lines of COUNT: entries end in LF and are joined
// with LF.
std::string expected_logs(long count, long length) {
    std::string body;
    const long first = std::max(1L, count - static_cast<long>(kLogCapacity) + 1);
    for (long number = first; number <= count; ++number) {
        if (!body.empty()) body += '\n';
        body += core_line(number, length);
        body += '\n';
    }
    return body;
}

bool ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

long micros(Clock::duration d) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
}

long median(std::vector<long> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

long number(const char* text) {
    long value = 0;
    const std::string_view s = text;
    if (std::from_chars(s.data(), s.data() + s.size(), value).ec != std::errc()) fail("bad number");
    return value;
}

void expect_empty_reply(const Response& response, std::string_view what) {
    if (response.status != 200 || !response.body.empty())
        fail(std::string(what) + " answered " + std::to_string(response.status) + ": " +
             response.body);
}

// Polls /logs until its last entry is line COUNT, then insists on the whole ring's content.
void await_logs(Connection& connection, long count, long length, Clock::time_point deadline) {
    const std::string last = core_line(count, length) + "\n";
    std::string body;
    for (;;) {
        body = connection.request("GET", "/logs").body;
        if (ends_with(body, last)) break;
        if (Clock::now() > deadline) fail("the last line never reached /logs");
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    if (body != expected_logs(count, length)) fail("/logs does not hold exactly the last lines");
}

std::string status_value(long pid, std::string_view name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(name, 0) == 0 && line.size() > name.size() && line[name.size()] == ':')
            return std::to_string(std::strtol(line.c_str() + name.size() + 1, nullptr, 10));
    fail("no " + std::string(name) + " for pid " + std::to_string(pid));
}

using h2::exchange_all;
using h2::field;

// Drives the connections until all have settled; past `limit` the attack goes on as it stands,
// saying so.
void settle_all(h2::HeldConnections all, Clock::duration limit) {
    if (const std::size_t unsettled = h2::settle(all, limit))
        std::fprintf(stderr, "%zu of %zu HTTP/2 connections had not settled after %ld s\n",
                     unsettled, all.size(),
                     long(std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
}

std::size_t descriptors(long pid) {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"),
                      std::filesystem::directory_iterator()));
}

// What the service has done with a held HTTP/1.1 connection: nothing yet, answered (a refusal,
// since no request of an attack is complete), or closed.
enum class Peer { holding, answered, closed };
Peer peer_state(int fd) {
    char c;
    const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return Peer::answered;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return Peer::holding;
    return Peer::closed;
}

// Carries out an attack of `kind` on `count` connections and reports what it cost `pid`.
void attack(std::string_view kind, long count, long pid) {
    const std::size_t before = descriptors(pid);
    constexpr std::size_t kBody = (1 << 20) - 1;  // one byte short of the declared 1 MiB
    constexpr int kStreams = 100;                 // what the service lets a connection open
    constexpr auto kSettleLimit = std::chrono::seconds(120);
    std::vector<std::unique_ptr<Connection>> held;
    std::vector<std::unique_ptr<h2::HeldStreams>> streams;
    auto hold_all = [&](const std::string& request) {
        for (long i = 0; i < count; ++i) {
            // A service that stops reading leaves the rest unsent after a minute.
            held.push_back(std::make_unique<Connection>(std::chrono::seconds(60)));
            held.back()->send_all(request);
        }
    };
    if (kind == "trailers") {
        std::string request =
            "POST /start HTTP/1.1\r\nhost: 127.0.0.1:47890\r\ncontent-type: application/json\r\n"
            "transfer-encoding: chunked\r\n\r\n2\r\n[]\r\n0\r\n";
        while (request.size() < 64 * 1024) request += "X: 1\r\n";
        hold_all(request);
    } else if (kind == "h1-bodies") {
        hold_all(
            "POST /start HTTP/1.1\r\nhost: 127.0.0.1:47890\r\ncontent-type: application/json\r\n"
            "content-length: " +
            std::to_string(kBody + 1) + "\r\n\r\n" + std::string(kBody, ' '));
    } else if (kind == "h1-heads") {
        // A head a little under the 16 KiB bound, its body never sent.
        std::string request =
            "POST /start HTTP/1.1\r\nhost: 127.0.0.1:47890\r\ncontent-type: application/json\r\n"
            "content-length: 1000\r\nx-pad: ";
        request.append(16 * 1024 - 256 - request.size(), 'a');
        hold_all(request + "\r\n\r\n");
    } else if (kind == "h2-bodies") {
        const nghttp2_nv fields[] = {
            field(":method", "POST"), field(":scheme", "http"), field(":path", "/start"),
            field(":authority", "127.0.0.1:47890"), field("content-type", "application/json")};
        for (long i = 0; i < count; ++i) {
            auto& a = *streams.emplace_back(
                std::make_unique<h2::HeldStreams>(h2::HeldStreams::Settle::sent));
            for (int s = 0; s < kStreams; ++s) a.open(fields, false, kBody);
        }
        settle_all(streams, kSettleLimit);
    } else if (kind == "h2-paths") {
        // Heads of 15 KiB each, sent whole every time (never indexed), never ended: the service
        // answers GET /ping at once, and holds each stream's head while the stream stays open.
        const std::string path = "/ping?" + std::string(15000, 'a');
        const nghttp2_nv fields[] = {field(":method", "GET"), field(":scheme", "http"),
                                     field(":path", path, true),
                                     field(":authority", "127.0.0.1:47890")};
        for (long i = 0; i < count; ++i) {
            auto& a = *streams.emplace_back(
                std::make_unique<h2::HeldStreams>(h2::HeldStreams::Settle::sent));
            for (int s = 0; s < kStreams; ++s) a.open(fields, false);
        }
        settle_all(streams, kSettleLimit);
    } else if (kind == "h2-logs") {
        // GET /logs on connections that never take a byte of a reply body (a window of 0), the
        // requests spread over a few seconds while the core's log keeps changing: each reply
        // waits with the log as it was when it was asked for.
        constexpr auto kSpread = std::chrono::milliseconds(4000);
        const nghttp2_settings_entry closed_window[] = {{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 0}};
        const nghttp2_nv fields[] = {field(":method", "GET"), field(":scheme", "http"),
                                     field(":path", "/logs"),
                                     field(":authority", "127.0.0.1:47890")};
        for (long i = 0; i < count; ++i)
            streams.push_back(std::make_unique<h2::HeldStreams>(h2::HeldStreams::Settle::answered,
                                                                closed_window));
        const long total = count * kStreams;
        const auto begin = Clock::now();
        for (long next = 0; next < total;) {
            for (; next < total && begin + kSpread * next / total <= Clock::now(); ++next)
                streams[static_cast<std::size_t>(next % count)]->open(fields, true);
            exchange_all(streams, 1);
        }
        settle_all(streams, kSettleLimit);
    } else {
        fail("no such attack");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    long closed = 0, refused = 0;
    for (const auto& c : held) {
        const Peer state = peer_state(c->fd());
        closed += state == Peer::closed;
        refused += state == Peer::answered;
    }
    for (const auto& a : streams) {
        closed += a->closed();
        refused += a->refused();
    }
    // However slow the service is meanwhile, the ping's time is told: -1 when none came in 60 s.
    long ping_us = -1;
    const auto begin = Clock::now();
    try {
        Connection probe(std::chrono::seconds(60));
        const unsigned status = probe.request("GET", "/ping").status;
        if (status != 200) fail("ping answered " + std::to_string(status) + " during the attack");
        ping_us = micros(Clock::now() - begin);
    } catch (const TimedOut&) {
    }
    const std::string peak = status_value(pid, "VmHWM");
    held.clear();
    streams.clear();
    // The service may still be reading what the kernel took from us: "after" is once it is done.
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    // (A few descriptors the runtime opens on first use, such as a timer's, stay.)
    while (descriptors(pid) > before + 4) {
        if (Clock::now() > deadline) fail("the service kept the attack's connections open");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::printf("%s %ld %s %ld %ld\n", peak.c_str(), ping_us, status_value(pid, "VmRSS").c_str(),
                closed, refused);
}

// One connection's worth of POST /start streams, each reset (CANCEL) right after its body;
// nghttp2 ends a connection after 1,000 resets, so each carries fewer.
std::string reset_starts(std::string_view body, int count) {
    std::string bytes = h2::client_start();
    for (std::uint32_t stream = 1; count > 0; --count, stream += 2)
        bytes += h2::start_stream(stream, body) + h2::reset(stream);
    return bytes;
}

int run(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    auto arg = [&](int i) -> const char* {
        if (i >= argc) fail("missing argument for " + command);
        return argv[i];
    };
    if (command == "get") {
        Connection c;
        const Response r = c.request("GET", arg(2));
        std::fwrite(r.body.data(), 1, r.body.size(), stdout);
        return r.status == 200 ? 0 : 1;
    }
    if (command == "start") {
        Connection c;
        expect_empty_reply(c.request("POST", "/start", start_body(arg(2), arg(3))), "start");
        return 0;
    }
    if (command == "stop") {
        Connection c;
        expect_empty_reply(c.request("POST", "/stop"), "stop");
        return 0;
    }
    if (command == "wait-logs") {
        Connection c;
        await_logs(c, number(arg(2)), number(arg(3)),
                   Clock::now() + std::chrono::seconds(number(arg(4))));
        return 0;
    }
    if (command == "cancelled-starts") {
        constexpr long kPerConnection = 900;
        const std::string body = start_body(arg(2), "");
        std::vector<std::unique_ptr<Connection>> attackers;
        std::vector<std::thread> senders;
        for (long left = number(arg(3)); left > 0; left -= kPerConnection) {
            auto& c = *attackers.emplace_back(std::make_unique<Connection>());
            senders.emplace_back([&c, bytes = reset_starts(body, std::min(left, kPerConnection))] {
                c.send_all(bytes);
            });
        }
        for (auto& t : senders) t.join();
        Connection c;
        const auto begin = Clock::now();
        const Response r = c.request("POST", "/stop");
        std::printf("%ld\n", micros(Clock::now() - begin));
        expect_empty_reply(r, "stop");
        return 0;
    }
    if (command == "stop-under-starts") {
        // Connections that each keep a start of the file in flight, one after the other, while
        // another client's stops are timed: the median and the slowest, in microseconds.
        const std::string body = start_body(arg(2), "");
        const long connections = number(arg(3)), stops = number(arg(4));
        std::atomic<bool> loading{true};
        std::atomic<long> sent{0};
        std::vector<std::thread> clients;
        for (long i = 0; i < connections; ++i) {
            clients.emplace_back([&] {
                Connection c;
                while (loading) {
                    ++sent;
                    // Refused for want of room (503): asked again a moment later.
                    if (c.request("POST", "/start", body).status != 200)
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
            });
        }
        while (sent < connections) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the pool is busy by now
        std::vector<long> times;
        Connection c;
        for (long i = 0; i < stops; ++i) {
            const auto begin = Clock::now();
            const Response r = c.request("POST", "/stop");
            times.push_back(micros(Clock::now() - begin));
            expect_empty_reply(r, "stop");
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        loading = false;
        for (auto& t : clients) t.join();
        std::printf("%ld %ld\n", median(times), *std::max_element(times.begin(), times.end()));
        return 0;
    }
    if (command == "time-start") {
        const std::string body = start_body(arg(2), "");
        std::vector<long> times;
        Connection c;
        for (long i = number(arg(3)); i > 0; --i) {
            expect_empty_reply(c.request("POST", "/stop"), "stop");
            const auto begin = Clock::now();
            const Response r = c.request("POST", "/start", body);
            times.push_back(micros(Clock::now() - begin));
            expect_empty_reply(r, "start");
        }
        std::printf("%ld\n", median(times));
        return 0;
    }
    if (command == "intake") {
        const long count = number(arg(3)), length = number(arg(4));
        const std::string body =
            start_body(arg(2), std::to_string(count) + ":" + std::to_string(length));
        std::vector<long> times;
        Connection c;
        const std::string prime = start_body(arg(2), "1:" + std::to_string(length));
        const std::string first = core_line(1, length) + "\n";
        for (long i = number(arg(5)); i > 0; --i) {
            // The ring must not end with the last line before the run: a core that writes only
            // line 1 makes sure of that.
            expect_empty_reply(c.request("POST", "/start", prime), "start");
            const auto deadline = Clock::now() + std::chrono::seconds(10);
            while (!ends_with(c.request("GET", "/logs").body, first)) {
                if (Clock::now() > deadline) fail("line 1 never reached /logs");
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            expect_empty_reply(c.request("POST", "/stop"), "stop");
            const auto begin = Clock::now();
            expect_empty_reply(c.request("POST", "/start", body), "start");
            await_logs(c, count, length, begin + std::chrono::seconds(60));
            times.push_back(micros(Clock::now() - begin));
        }
        std::printf("%ld\n", median(times));
        return 0;
    }
    if (command == "hold") {
        const long count = number(arg(2)), pid = number(arg(3));
        std::vector<std::unique_ptr<Connection>> held;
        held.reserve(static_cast<std::size_t>(count));
        for (long i = 0; i < count; ++i) {
            held.push_back(std::make_unique<Connection>());
            const Response r = held.back()->request("GET", "/ping");
            if (r.status != 200) fail("ping answered " + std::to_string(r.status));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        std::printf("%s %s\n", status_value(pid, "VmRSS").c_str(),
                    status_value(pid, "VmHWM").c_str());
        return 0;
    }
    if (command == "connections") {
        const auto begin = Clock::now();
        const auto end = begin + std::chrono::seconds(number(arg(2)));
        std::atomic<long> done = 0;
        std::vector<std::thread> clients;
        for (long i = number(arg(3)); i > 0; --i)
            clients.emplace_back([&] {
                constexpr std::string_view request = "GET /ping HTTP/1.0\r\n\r\n";
                char reply[4096];
                for (; Clock::now() < end; ++done) {
                    Connection c;
                    if (::send(c.fd(), request.data(), request.size(), MSG_NOSIGNAL) !=
                        static_cast<ssize_t>(request.size()))
                        fail(std::string("send: ") + std::strerror(errno));
                    std::size_t got = 0;
                    for (ssize_t n; (n = ::recv(c.fd(), reply + got, sizeof reply - got, 0)) > 0;)
                        got += static_cast<std::size_t>(n);
                    if (std::string_view(reply, got).substr(0, 12) != "HTTP/1.0 200")
                        fail("ping answered " + std::string(reply, std::min<std::size_t>(got, 12)));
                }
            });
        for (auto& client : clients) client.join();
        std::printf("%.0f\n", static_cast<double>(done) /
                                  std::chrono::duration<double>(Clock::now() - begin).count());
        return 0;
    }
    if (command == "attack") {
        attack(arg(2), number(arg(3)), number(arg(4)));
        return 0;
    }
    std::fprintf(stderr, "usage: see the head of bench/bench_client.cpp\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_client: %s\n", e.what());
        return 1;
    }
}
