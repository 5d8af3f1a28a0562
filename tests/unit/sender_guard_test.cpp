// The sender guard: which Host and Origin values may reach the routes.
#include "routes/sender_guard.hpp"

#include <gtest/gtest.h>

namespace service::hub {
namespace {

TEST(SenderGuard, HostAndOriginTable) {
    using O = std::optional<std::string_view>;
    struct Case {
        O host, origin;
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
        {"", std::nullopt, false},
        {"127.0.0.1:47890", "https://example.com", false},
        {"127.0.0.1:47890", "http://127.0.0.1.example.com", false},
        {"127.0.0.1:47890", "null", false},
        {std::nullopt, "https://example.com", false},
        {"127.0.0.1:47890", "http://localhost:3000", true},
        {"127.0.0.1:47890", "http://127.0.0.1", true},
        {"127.0.0.1:47890", "HTTPS://[::1]:8443", true},
        {"127.0.0.1:47890", "https://[::1].example", false},
        {"127.0.0.1:47890", "app://bundle", true},  // an application's own webview
        {"127.0.0.1:47890", "custom-scheme://localhost", true},
        {"127.0.0.1:47890", "file://", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sender_allowed(c.host, c.origin), c.allowed)
            << c.host.value_or("(none)") << " / " << c.origin.value_or("(none)");
}

}  // namespace
}  // namespace service::hub
