// POST /start and POST /stop end to end: the body filter's replies, the start outcomes, the
// supervisor's relaunches and the guarantee that the bytes that run are the bytes checked.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <thread>

#include "approved_core.hpp"
#include "support.hpp"
#include "support/core_records.hpp"
#include "support/process_info.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;

using Fetch = std::optional<Response> (*)(std::string_view, std::string_view, std::string_view,
                                          std::vector<std::string>);

// The approved copy, run by a service with the given core settings.
class StartTest : public ApprovedCoreTest {
  protected:
    void serve(std::map<std::string, std::string> core_env = {}) {
        Service::Options options;
        options.env = std::move(core_env);
        ApprovedCoreTest::serve(std::move(options));
    }

    std::string start_body(std::string_view extra = "") const {
        return "{\"path\":\"" + core_ + "\"" + std::string(extra) + "}";
    }

    static bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }
};

TEST_F(StartTest, BodyFilterRepliesOnHttp1AndH2) {
    serve();
    struct Case {
        const char* target;
        std::vector<std::string> headers;
        std::string body;
        unsigned status;
        std::string reply;
    } cases[] = {
        {"/start",
         {"content-type: text/plain"},
         start_body(),
         415,
         "The request's content-type is not supported"},
        {"/start",
         {"content-type: application/vnd.api+json"},
         start_body(),
         415,
         "The request's content-type is not supported"},
        {"/start",
         {},
         "",
         400,
         "Request body deserialize error: EOF while parsing a value at line 1 column 0"},
        {"/start/extra",
         {"content-type: application/json"},
         "{\"path\": 5}",
         400,
         "Request body deserialize error: invalid type: integer `5`, expected a string at line 1 "
         "column 10"},
        {"/start",
         {"content-type: application/json"},
         std::string(2 << 20, ' '),
         413,
         "Request body too large"},
        {"/start",
         {"content-type: Application/JSON; charset=ISO-8859-1"},
         start_body(",\"args\":[\"-d\"]"),
         200,
         "invalid args: flag -d missing value"},
    };
    for (Fetch fetch : {Fetch(http1), Fetch(h2)}) {
        for (const auto& c : cases) {
            const auto r = fetch("POST", c.target, c.body, c.headers);
            ASSERT_TRUE(r) << c.reply;
            EXPECT_EQ(r->status, c.status) << c.reply;
            EXPECT_EQ(r->body, c.reply);
            EXPECT_EQ(r->header("content-type").value_or(""), "text/plain; charset=utf-8");
        }
    }
    EXPECT_TRUE(starts().empty());
}

TEST_F(StartTest, BrokenBodiesAreReadErrors) {
    serve();
    Connection half;
    half.send(http1_request("POST", "/start", {"content-length: 100"}, "{\"pa"));
    half.shutdown_write();
    auto r = half.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400u);
    EXPECT_EQ(r->body.rfind("Request body read error: ", 0), 0u) << r->body;

    Connection chunked;
    chunked.send(http1_request("POST", "/start", {"transfer-encoding: chunked"}, "zz\r\n"));
    r = chunked.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400u);
    EXPECT_EQ(r->body.rfind("Request body read error: ", 0), 0u) << r->body;
}

TEST_F(StartTest, ChunkedAndContinuedBodiesStartTheCore) {
    serve();
    Connection chunked;
    const std::string body = start_body();
    std::ostringstream request;
    request << http1_request("POST", "/start", {"transfer-encoding: chunked"}) << std::hex << 5
            << "\r\n"
            << body.substr(0, 5) << "\r\n"
            << body.size() - 5 << "\r\n"
            << body.substr(5) << "\r\n0\r\n\r\n";
    chunked.send(request.str());
    auto r = chunked.read_response();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200u);
    EXPECT_EQ(r->body, "");
    ASSERT_TRUE(eventually([&] { return starts().size() == 1; }));

    // curl asks for 100-continue on a body this large; a stall would cost it a second.
    const std::string large = start_body(",\"arg\":\"" + std::string(2048, 'a') + "\"");
    const auto big =
        curl({"-X", "POST", "--expect100-timeout", "60", "-H", "content-type: application/json",
              "--data-binary", large, "http://127.0.0.1:47890/start"});
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 200u);
    EXPECT_EQ(big->body, "");
    ASSERT_TRUE(eventually([&] { return starts().size() == 2; }));
}

TEST_F(StartTest, RefusalsLeaveTheRunningCoreAlone) {
    serve();
    ASSERT_EQ(h2("POST", "/start", start_body(",\"args\":[\"-d\",\"x\"]"), {})->body, "");
    ASSERT_TRUE(eventually([&] { return starts().size() == 1; }));
    const pid_t first = starts()[0];

    const std::string other = dir_.file("other");
    write_file(other, "not the core");
    const std::string missing = dir_.file("missing");
    struct Case {
        std::string body, reply;
    } cases[] = {
        {start_body(",\"args\":[\"-d\",\"x\",\"y\"]"), "invalid args: disallowed arg: y"},
        {"{\"path\":\"" + other + "\"}",
         "The SHA256 hash of the program requesting execution is: " + sha256_of(other) +
             ". The helper program only allows execution of applications with the SHA256 hash: " +
             token_ + "."},
        {"{\"path\":\"" + missing + "\"}",
         "The SHA256 hash of the program requesting execution is: . The helper program only "
         "allows execution of applications with the SHA256 hash: " +
             token_ + "."},
        {"{\"path\":\"" + dir_.path() + "\"}",
         "The SHA256 hash of the program requesting execution is: . The helper program only "
         "allows execution of applications with the SHA256 hash: " +
             token_ + "."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(http1("POST", "/start", c.body, {})->body, c.reply);
        EXPECT_EQ(h2("POST", "/start", c.body, {})->body, c.reply);
    }
    EXPECT_TRUE(alive(first));
    EXPECT_EQ(starts().size(), 1u);
    EXPECT_EQ(logs(), "");
}

TEST_F(StartTest, StopKillsAndReapsTheCore) {
    serve();
    for (Fetch fetch : {Fetch(http1), Fetch(h2)}) {
        const auto none = fetch("POST", "/stop", "", {});
        ASSERT_TRUE(none);
        EXPECT_EQ(none->status, 200u);
        EXPECT_EQ(none->body, "");
        EXPECT_EQ(none->header("content-type").value_or(""), "text/plain; charset=utf-8");
    }
    ASSERT_EQ(http1("POST", "/start", start_body(), {})->body, "");
    ASSERT_TRUE(eventually([&] { return starts().size() == 1; }));
    const pid_t core = starts()[0];
    EXPECT_EQ(h2("POST", "/stop", "", {})->body, "");
    // Reaped by the service: not even a zombie remains.
    EXPECT_FALSE(alive(core));
    EXPECT_EQ(errno, ESRCH);
}

TEST_F(StartTest, FileWithoutExecutePermissionFailsVisibly) {
    serve();
    ASSERT_EQ(http1("POST", "/start", start_body(), {})->body, "");
    ASSERT_TRUE(eventually([&] { return starts().size() == 1; }));
    const pid_t first = starts()[0];
    const std::string plain = dir_.file("plain");
    fs::copy_file(core_, plain);
    test_support::unpin_core_file(plain);
    ::chmod(plain.c_str(), 0644);
    test_support::pin_core_file(plain);
    const auto r = http1("POST", "/start", "{\"path\":\"" + plain + "\"}", {});
    const std::string expected =
        std::string(std::strerror(EACCES)) + " (os error " + std::to_string(EACCES) + ")";
    EXPECT_EQ(r->body, expected);
    EXPECT_EQ(logs(), expected + "\n");
    EXPECT_FALSE(alive(first));  // stopped before the failed launch
    EXPECT_EQ(starts().size(), 1u);
}

TEST_F(StartTest, ConcurrentStartsSerialiseAndTheSecondStopsTheFirst) {
    serve();
    std::string replies[2];
    std::thread a([&] { replies[0] = http1("POST", "/start", start_body(), {})->body; });
    std::thread b([&] { replies[1] = h2("POST", "/start", start_body(), {})->body; });
    a.join();
    b.join();
    EXPECT_EQ(replies[0], "");
    EXPECT_EQ(replies[1], "");
    // The first core may be stopped before it records itself; the service's children tell.
    const auto children = test_support::children_of(service_->pid());
    ASSERT_EQ(children.size(), 1u);
    EXPECT_TRUE(eventually([&] { return starts().size() >= 1 && starts().back() == children[0]; }));
}

TEST_F(StartTest, CoreStderrLinesReachTheLog) {
    serve({{"CORE_STDERR", "one\\r\\ntwo\\nlast"}, {"CORE_STDOUT", "not logged\n"}});
    ASSERT_EQ(h2("POST", "/start", start_body(), {})->body, "");
    ASSERT_TRUE(eventually([] { return logs() == "one\n\ntwo\n"; })) << logs();
    EXPECT_EQ(http1("POST", "/stop", "", {})->body, "");
    ASSERT_TRUE(eventually([] { return logs() == "one\n\ntwo\n\nlast\n"; })) << logs();
}

TEST_F(StartTest, PingAndLogsAnswerWhileAStartDigestsALargeFile) {
    serve();
    const std::string large = dir_.file("large");
    fs::copy_file(core_, large);
    test_support::unpin_core_file(large);  // a copy may keep the flag (macOS)
    // Sparse, no disk: the largest file a start digests, a second or so of hashing.
    fs::resize_file(large, std::uint64_t{1} << 30);
    test_support::pin_core_file(large);
    std::atomic<bool> done{false};
    std::thread slow([&] {
        http1("POST", "/start", "{\"path\":\"" + large + "\"}", {});
        done = true;
    });
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(http1("GET", "/ping")->body, token_);
        EXPECT_EQ(h2("GET", "/logs", "", {})->status, 200u);
    }
    EXPECT_FALSE(done) << "the start finished before ping and logs were answered";
    slow.join();
}

TEST_F(StartTest, TheCoreInheritsOnlyItsStandardDescriptors) {
    serve({{"CORE_REPORT", dir_.file("report")}});
    ASSERT_EQ(
        http1("POST", "/start", start_body(",\"args\":[\"-d\",\"a b\",\"-f\",\"\"]"), {})->body,
        "");
    ASSERT_TRUE(eventually([&] { return fs::exists(dir_.file("report")); }));
    EXPECT_EQ(read_file(dir_.file("report")),
              "argc 5\n" + core_ + "\n-d\na b\n-f\n\nfds 0 1 2\nsigpipe default\n");
}

TEST_F(StartTest, WebPagesAreRefusedBeforeTheRoutes) {
    serve();
    // What a page's fetch() sends cross-origin: an Origin, and no content type for a text body.
    for (Fetch fetch : {Fetch(http1), Fetch(h2)}) {
        const auto r = fetch("POST", "/start", start_body(), {"origin: https://example.com"});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 403u);
        EXPECT_EQ(r->body, "Forbidden");
        EXPECT_EQ(r->header("content-type").value_or(""), "text/plain; charset=utf-8");
    }
    // DNS rebinding: the page's own host name reaches the loopback port.
    Connection rebound;
    rebound.send("GET /logs HTTP/1.1\r\nhost: attacker.example:47890\r\n\r\n");
    EXPECT_EQ(rebound.read_response()->status, 403u);
    const auto h2_rebound =
        curl({"--http2-prior-knowledge", "--connect-to", "attacker.example:47890:127.0.0.1:47890",
              "http://attacker.example:47890/logs"});
    ASSERT_TRUE(h2_rebound);
    EXPECT_EQ(h2_rebound->status, 403u);
    EXPECT_TRUE(starts().empty());
    EXPECT_EQ(logs(), "");
    // curl as it comes, and an application's own webview, pass.
    EXPECT_EQ(curl({"http://localhost:47890/ping"})->status, 200u);
    EXPECT_EQ(h2("GET", "/ping", "", {"origin: app://bundle"})->status, 200u);
}

// Every authority a request names is judged, and Origin must be what a browser sends. Requests
// that ask to start are refused; the ones that pass ask for /ping.
TEST_F(StartTest, EveryAuthorityAndOriginARequestNamesIsJudged) {
    serve();
    const std::string body = start_body();
    const std::string post = "POST /start HTTP/1.1\r\n";
    const std::string ours = "host: 127.0.0.1:47890\r\n";
    const std::string length = "content-length: " + std::to_string(body.size()) + "\r\n\r\n";
    const std::string ping = "GET /ping HTTP/1.1\r\n";
    struct Http1Case {
        std::string request;
        unsigned status;
    } http1_cases[] = {
        // An absolute-form target names the host; Host is ignored beside it.
        {"POST http://evil.example/start HTTP/1.1\r\n" + ours + length + body, 403},
        {"POST http://evil.example:47890/start HTTP/1.1\r\n" + length + body, 403},
        {"GET http://127.0.0.1:47890/ping HTTP/1.1\r\nhost: evil.example\r\n\r\n", 200},
        {post + ours + ours + length + body, 400},
        {post + ours + "host: evil.example\r\n" + length + body, 400},
        {post + ours + "origin: http://localhost\r\norigin: http://localhost\r\n" + length + body,
         403},
        {post + ours + "origin: http://localhost:1@evil.com\r\n" + length + body, 403},
        {post + ours + "origin: NULL\r\n" + length + body, 403},
        {post + ours + "origin: \r\n" + length + body, 403},
        // Native clients, an application's own webview, extensions, loopback pages.
        {ping + "\r\n", 200},
        {"GET /ping HTTP/1.0\r\n\r\n", 200},
        {ping + "origin: app://bundle\r\n\r\n", 200},
        {ping + "origin: tauri://localhost\r\n\r\n", 200},
        {ping + "origin: chrome-extension://abcdefghijklmnop\r\n\r\n", 200},
        {ping + ours + "origin: http://localhost:3000\r\n\r\n", 200},
        {ping + ours + "origin: http://[::1]:8080\r\n\r\n", 200},
    };
    for (const auto& c : http1_cases) {
        Connection client;
        client.send(c.request);
        const auto r = client.read_response();
        ASSERT_TRUE(r) << c.request;
        EXPECT_EQ(r->status, c.status) << c.request;
    }
    using Fields = std::vector<std::pair<std::string, std::string>>;
    const Fields start_head = {{":method", "POST"}, {":scheme", "http"}, {":path", "/start"}};
    const Fields ping_head = {{":method", "GET"}, {":scheme", "http"}, {":path", "/ping"}};
    auto with = [](Fields head, const Fields& more) {
        head.insert(head.end(), more.begin(), more.end());
        return head;
    };
    struct Http2Case {
        Fields fields;
        std::optional<unsigned> status;  // nothing: the stream is reset
    } h2_cases[] = {
        {with(start_head, {{":authority", "127.0.0.1:47890"}, {"host", "evil.example"}}), 403},
        {with(start_head, {{":authority", "evil.example"}, {"host", "127.0.0.1:47890"}}), 403},
        {with(start_head, {{":authority", "127.0.0.1:47890"},
                           {"origin", "http://localhost"},
                           {"origin", "http://localhost"}}),
         403},
        {with(start_head,
              {{":authority", "127.0.0.1:47890"}, {"origin", "http://localhost:1@evil.com"}}),
         403},
        {with(start_head, {{"host", "127.0.0.1:47890"}, {"host", "evil.example"}}), std::nullopt},
        {with(ping_head, {{":authority", "127.0.0.1:47890"}, {"host", "localhost:47890"}}), 200},
        {with(ping_head, {{"host", "127.0.0.1:47890"}}), 200},
        {with(ping_head, {{":authority", "127.0.0.1:47890"}, {"origin", "app://bundle"}}), 200},
    };
    for (const auto& c : h2_cases) {
        const auto r = h2_fields(c.fields, c.fields[0].second == "POST" ? body : "");
        std::string shown;
        for (const auto& [name, value] : c.fields) shown += name + ": " + value + "; ";
        ASSERT_EQ(r.has_value(), c.status.has_value()) << shown;
        if (r) {
            EXPECT_EQ(r->status, *c.status) << shown;
        }
    }
    EXPECT_TRUE(starts().empty());
}

// With CLIENT_USERS set, only the users it names are served, root too only when named, on
// HTTP/1.1 and h2c alike; others get 403 and start nothing. Unset or empty, everyone is served.
TEST_F(StartTest, ClientUsersDecideWhoIsServed) {
    if (::geteuid() != 0) GTEST_SKIP() << "acting as other users takes root";
    ::unsetenv("CLIENT_USERS");
    const passwd* daemon = ::getpwnam("daemon");
    ASSERT_NE(daemon, nullptr);
    const std::string daemon_uid = std::to_string(daemon->pw_uid);
    struct Case {
        std::optional<std::string> setting;
        std::vector<std::pair<std::string, unsigned>> clients;  // user, status of GET /ping
    } cases[] = {
        {"daemon", {{"daemon", 200}, {"nobody", 403}, {"root", 403}}},
        {"daemon,root", {{"daemon", 200}, {"root", 200}, {"nobody", 403}}},
        {" bin , " + daemon_uid + " ", {{"daemon", 200}, {"nobody", 403}}},
        {"", {{"nobody", 200}}},
        {std::nullopt, {{"nobody", 200}}},
        {"no-such-user-anywhere", {{"daemon", 403}, {"nobody", 403}, {"root", 403}}},
    };
    for (const auto& c : cases) {
        const std::string shown = c.setting ? "CLIENT_USERS=\"" + *c.setting + "\"" : "unset";
        std::map<std::string, std::string> env;
        if (c.setting) env["CLIENT_USERS"] = *c.setting;
        serve(env);
        for (const auto& [user, status] : c.clients) {
            for (const char* version : {"--http1.1", "--http2-prior-knowledge"}) {
                const auto ping = curl({version, "http://127.0.0.1:47890/ping"}, user);
                ASSERT_TRUE(ping) << shown << ", " << user << ", " << version;
                EXPECT_EQ(ping->status, status) << shown << ", " << user << ", " << version;
                if (status != 403) continue;
                EXPECT_EQ(ping->body, "Forbidden");
                const auto start = curl({version, "-H", "content-type: application/json", "-d",
                                         start_body(), "http://127.0.0.1:47890/start"},
                                        user);
                ASSERT_TRUE(start);
                EXPECT_EQ(start->status, 403u) << shown << ", " << user << ", " << version;
            }
        }
    }
    EXPECT_TRUE(starts().empty());
}

TEST_F(StartTest, RelaunchesWithinTheBudgetThenGivesUp) {
    serve({{"CORE_EXIT_MS", "0"}});
    ASSERT_EQ(http1("POST", "/start", start_body(), {})->body, "");
    const std::string relaunched = "[supervisor] core 异常退出, 已自动重启\n";
    const std::string gave_up =
        "[supervisor] core 60s 内已崩溃重启 3 次, 放弃自动重启 (检查配置/系统环境)\n";
    ASSERT_TRUE(eventually(
        [&] {
            return logs() == relaunched + "\n" + relaunched + "\n" + relaunched + "\n" + gave_up;
        },
        20s))
        << logs();
    EXPECT_EQ(starts().size(), 4u);
}

TEST_F(StartTest, RelaunchRefusesAReplacedOrRemovedExecutable) {
    serve({{"CORE_EXIT_MS", "100"}});
    // Another program renamed over the path after the start: its bytes were never checked.
    const std::string impostor = dir_.file("impostor");
    fs::copy_file(core_, impostor);
    test_support::unpin_core_file(impostor);
    write_file(impostor + ".tail", "x");
    run("cat '" + impostor + ".tail' >> '" + impostor + "'");
    test_support::pin_core_file(impostor);
    ASSERT_EQ(http1("POST", "/start", start_body(), {})->body, "");
    test_support::unpin_core_file(core_);
    fs::rename(impostor, core_);
    const std::string notice =
        "[supervisor] core 重启失败: The SHA256 hash of the program requesting "
        "execution is: " +
        sha256_of(core_) +
        ". The helper program only allows execution of applications with "
        "the SHA256 hash: " +
        token_ + ".\n";
    ASSERT_TRUE(eventually([&] { return logs() == notice; })) << logs();
    EXPECT_EQ(starts().size(), 1u);

    // A removed executable fails with the system's own words.
    test_support::copy_core(TEST_CORE_PATH, core_);
    ASSERT_EQ(http1("POST", "/start", start_body(), {})->body, "");
    test_support::unpin_core_file(core_);
    fs::remove(core_);
    const std::string removed =
        "[supervisor] core 重启失败: " + std::string(std::strerror(ENOENT)) + " (os error " +
        std::to_string(ENOENT) + ")\n";
    ASSERT_TRUE(eventually([&] { return logs() == notice + "\n" + removed; })) << logs();
    EXPECT_EQ(starts().size(), 2u);
}

}  // namespace
}  // namespace e2e
