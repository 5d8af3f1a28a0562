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
//                                                one byte short of its 1 MiB), h2-bodies (100
//                                                streams a connection, each such a body); print
//                                                PID's "VmHWM" while held, the microseconds of a
//                                                GET /ping meanwhile, and "VmRSS" once PID has
//                                                closed them all (its descriptors back to what it
//                                                had before), in KiB
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <nghttp2/nghttp2.h>
#include <poll.h>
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
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::uint16_t kPort = 47890;
constexpr std::size_t kLogCapacity = 100;

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error(what);
}

struct Response {
    unsigned status = 0;
    std::string body;
};

// One persistent connection to the service.
class Connection {
  public:
    Connection() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0) fail(std::string("socket: ") + std::strerror(errno));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(kPort);
        ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            const int error = errno;
            ::close(fd_);
            fail(std::string("connect: ") + std::strerror(error));
        }
        const int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~Connection() { ::close(fd_); }
    int fd() const { return fd_; }

    // Sends every byte, whatever the service does with them.
    void send_all(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // refused and closed: the rest is not for it
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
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
        std::string_view rest = request;
        while (!rest.empty()) {
            const ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) fail(std::string("send: ") + std::strerror(errno));
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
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

// One HTTP/2 connection whose streams each send `bytes` of a start body and then wait, never
// ending it.
class HeldStreams {
  public:
    HeldStreams(int streams, std::size_t bytes) : bytes_(bytes) {
        nghttp2_session_callbacks* callbacks;
        nghttp2_session_callbacks_new(&callbacks);
        nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
        nghttp2_session_client_new(&session_, callbacks, this);
        nghttp2_session_callbacks_del(callbacks);
        nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
        const std::pair<std::string_view, std::string_view> fields[] = {
            {":method", "POST"},
            {":scheme", "http"},
            {":path", "/start"},
            {":authority", "127.0.0.1:47890"},
            {"content-type", "application/json"}};
        std::vector<nghttp2_nv> nva;
        for (const auto& [name, value] : fields)
            nva.push_back({(uint8_t*)name.data(), (uint8_t*)value.data(), name.size(), value.size(),
                           NGHTTP2_NV_FLAG_NONE});
        nghttp2_data_provider provider{};
        provider.read_callback = read_body;
        for (int i = 0; i < streams; ++i)
            streams_[nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(), &provider,
                                            nullptr)];
    }
    ~HeldStreams() { nghttp2_session_del(session_); }

    // One exchange of frames; true once every stream has sent its bytes or been answered.
    bool step() {
        const uint8_t* data;
        for (ssize_t n; (n = nghttp2_session_mem_send(session_, &data)) > 0;)
            connection_.send_all({reinterpret_cast<const char*>(data), std::size_t(n)});
        bool settled = true;
        for (const auto& [id, stream] : streams_)
            settled &= stream.sent == bytes_ || stream.answered;
        if (settled) return true;
        pollfd waiting{connection_.fd(), POLLIN, 0};
        if (::poll(&waiting, 1, 10) <= 0) return false;
        uint8_t in[64 * 1024];
        const ssize_t got = ::recv(connection_.fd(), in, sizeof in, 0);
        if (got <= 0 || nghttp2_session_mem_recv(session_, in, std::size_t(got)) < 0)
            fail("the HTTP/2 connection broke");
        return false;
    }

  private:
    struct Stream {
        std::size_t sent = 0;
        bool answered = false;
    };

    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name,
                         size_t namelen, const uint8_t*, size_t, uint8_t, void* user_data) {
        if (std::string_view(reinterpret_cast<const char*>(name), namelen) == ":status")
            static_cast<HeldStreams*>(user_data)->streams_[frame->hd.stream_id].answered = true;
        return 0;
    }

    static ssize_t read_body(nghttp2_session*, int32_t id, uint8_t* buf, size_t length, uint32_t*,
                             nghttp2_data_source*, void* user_data) {
        auto& self = *static_cast<HeldStreams*>(user_data);
        Stream& stream = self.streams_[id];
        const std::size_t n = std::min(length, self.bytes_ - stream.sent);
        if (n == 0) return NGHTTP2_ERR_DEFERRED;
        std::memset(buf, ' ', n);
        stream.sent += n;
        return static_cast<ssize_t>(n);
    }

    Connection connection_;
    nghttp2_session* session_ = nullptr;
    std::size_t bytes_;
    std::map<int32_t, Stream> streams_;
};

// Carries out an attack of `kind` on `count` connections and reports what it cost `pid`.
std::size_t descriptors(long pid) {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"),
                      std::filesystem::directory_iterator()));
}

void attack(std::string_view kind, long count, long pid) {
    const std::size_t before = descriptors(pid);
    constexpr std::size_t kBody = (1 << 20) - 1;  // one byte short of the declared 1 MiB
    std::vector<std::unique_ptr<Connection>> held;
    std::vector<std::unique_ptr<HeldStreams>> streams;
    if (kind == "trailers") {
        std::string request =
            "POST /start HTTP/1.1\r\nhost: 127.0.0.1:47890\r\ncontent-type: application/json\r\n"
            "transfer-encoding: chunked\r\n\r\n2\r\n[]\r\n0\r\n";
        while (request.size() < 64 * 1024) request += "X: 1\r\n";
        for (long i = 0; i < count; ++i) {
            held.push_back(std::make_unique<Connection>());
            held.back()->send_all(request);
        }
    } else if (kind == "h1-bodies") {
        const std::string request =
            "POST /start HTTP/1.1\r\nhost: 127.0.0.1:47890\r\ncontent-type: application/json\r\n"
            "content-length: " +
            std::to_string(kBody + 1) + "\r\n\r\n" + std::string(kBody, ' ');
        for (long i = 0; i < count; ++i) {
            held.push_back(std::make_unique<Connection>());
            held.back()->send_all(request);
        }
    } else if (kind == "h2-bodies") {
        for (long i = 0; i < count; ++i)
            streams.push_back(std::make_unique<HeldStreams>(100, kBody));
        const auto deadline = Clock::now() + std::chrono::seconds(300);
        for (bool settled = false; !settled;) {
            if (Clock::now() > deadline) fail("the HTTP/2 streams never settled");
            settled = true;
            for (auto& s : streams) settled &= s->step();
        }
    } else {
        fail("no such attack");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto begin = Clock::now();
    Connection probe;
    if (probe.request("GET", "/ping").status != 200) fail("ping failed during the attack");
    const long ping_us = micros(Clock::now() - begin);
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
    std::printf("%s %ld %s\n", peak.c_str(), ping_us, status_value(pid, "VmRSS").c_str());
}

// An HTTP/2 frame.
std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream,
                  std::string_view payload) {
    std::string f;
    for (int shift = 16; shift >= 0; shift -= 8) f += char((payload.size() >> shift) & 0xff);
    f += char(type);
    f += char(flags);
    for (int shift = 24; shift >= 0; shift -= 8) f += char((stream >> shift) & 0xff);
    f += payload;
    return f;
}

// One connection's worth of POST /start streams, each reset (CANCEL) right after its body;
// nghttp2 ends a connection after 1,000 resets, so each carries fewer.
std::string reset_starts(std::string_view body, int count) {
    const std::string head = std::string("\x83\x86\x04\x06/start\x01\x0f") + "127.0.0.1:47890" +
                             "\x0f\x10\x10" + "application/json";
    std::string bytes = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + frame(4, 0, 0, "");
    for (std::uint32_t stream = 1; count > 0; --count, stream += 2) {
        bytes += frame(1, 0x4, stream, head) + frame(0, 0x1, stream, body);
        bytes += frame(3, 0, stream, std::string("\0\0\0\x08", 4));
    }
    return bytes;
}

void send_all(int fd, std::string_view rest) {
    while (!rest.empty()) {
        const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the service may end a connection it finds abusive
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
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
                send_all(c.fd(), bytes);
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
