// The sender guard: which authorities and Origin values may reach the routes.
#include "routes/sender_guard.hpp"

#include <gtest/gtest.h>

namespace service::routes {
namespace {

using O = std::optional<std::string_view>;

// Builds request heads by hand and asks sender_allowed for a yes or no. Two independent judgements
// meet in that answer: the hosts a request names must be this machine's loopback names, and its
// Origin, if present, must be a loopback web origin or one with an application's scheme. Either
// one failing refuses the request. The table varies authority and Origin, while the last test adds
// a second host and a repeated Origin.
http::RequestHead head(O authority, O origin, O host = std::nullopt, bool repeated_origin = false) {
    http::RequestHead h;
    h.authority = authority;
    h.host = host;
    h.origin = origin;
    h.repeated_origin = repeated_origin;
    return h;
}

TEST(SenderGuard, AuthorityAndOriginTable) {
    struct Case {
        // Absent and empty differ: std::nullopt is a header not sent and passes, while "" was sent
        // without a value and is refused.
        O authority, origin;
        bool allowed;
    } cases[] = {
        {std::nullopt, std::nullopt, true},  // HTTP/1.0 without Host
        {"127.0.0.1:47890", std::nullopt, true},
        {"localhost:47890", std::nullopt, true},
        {"127.0.0.1", std::nullopt, true},
        {"LocalHost", std::nullopt, true},
        {"attacker.example:47890", std::nullopt, false},
        {"127.0.0.1:80", std::nullopt, false},
        {"localhost.attacker.example", std::nullopt, false},
        {"localhost:047890", std::nullopt, false},  // our port, but not as clients write it
        {"localhost:47890x", std::nullopt, false},
        {"localhost:", std::nullopt, false},
        {":47890", std::nullopt, false},
        {"[::1]:47890", std::nullopt, false},
        {"user@127.0.0.1:47890", std::nullopt, false},
        {"", std::nullopt, false},
        {"127.0.0.1:47890", "https://example.com", false},
        {"127.0.0.1:47890", "http://127.0.0.1.example.com", false},
        {"127.0.0.1:47890", "null", false},
        {"127.0.0.1:47890", "NULL", false},
        {"127.0.0.1:47890", "", false},
        {"127.0.0.1:47890", "http://localhost:1@evil.com", false},
        {"127.0.0.1:47890", "http://evil.com@localhost", false},
        {"127.0.0.1:47890", "http://localhost/", false},
        {"127.0.0.1:47890", "http://localhost:", false},
        {"127.0.0.1:47890", "http://localhost:3000/path", false},
        {"127.0.0.1:47890", "http://", false},
        {"127.0.0.1:47890", "://localhost", false},
        {"127.0.0.1:47890", "localhost", false},
        {"127.0.0.1:47890", "http://local host", false},
        {std::nullopt, "https://example.com", false},
        {"127.0.0.1:47890", "http://localhost:3000", true},
        {"127.0.0.1:47890", "http://127.0.0.1", true},
        {"127.0.0.1:47890", "HTTPS://[::1]:8443", true},
        {"127.0.0.1:47890", "http://[::1]", true},
        {"127.0.0.1:47890", "https://[::1].example", false},
        {"127.0.0.1:47890", "http://[::1]x:80", false},
        {"127.0.0.1:47890", "app://bundle", true},  // an application's own webview
        {"127.0.0.1:47890", "app://", true},
        {"127.0.0.1:47890", "tauri://localhost", true},
        {"127.0.0.1:47890", "chrome-extension://abcdefghijklmnop", true},
        {"127.0.0.1:47890", "custom-scheme://localhost", true},
        {"127.0.0.1:47890", "file://", true},
        {"127.0.0.1:47890", "app://bundle/index.html", false},
        {"127.0.0.1:47890", "app://x:1@evil.com", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sender_allowed(head(c.authority, c.origin)), c.allowed)
            << c.authority.value_or("(none)") << " / " << c.origin.value_or("(none)");
}

// Every host a request names is judged, and two Origins are one too many.
TEST(SenderGuard, SecondHostAndRepeatedOrigin) {
    EXPECT_TRUE(sender_allowed(head("127.0.0.1:47890", std::nullopt, "localhost:47890")));
    EXPECT_FALSE(sender_allowed(head("127.0.0.1:47890", std::nullopt, "evil")));
    // Swapped from the line above, so neither field can vouch for the other.
    EXPECT_FALSE(sender_allowed(head("evil", std::nullopt, "127.0.0.1:47890")));
    // The Origin is a loopback one and the authority is accepted elsewhere in these tests, so the
    // repeated flag alone decides the refusal.
    EXPECT_FALSE(sender_allowed(head("127.0.0.1:47890", "http://localhost", std::nullopt, true)));
}

}  // namespace
}  // namespace service::routes
