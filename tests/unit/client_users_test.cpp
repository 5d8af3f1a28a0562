// Judging a user against a CLIENT_USERS list.
#include "routes/client_users.hpp"

#include <gtest/gtest.h>
#include <pwd.h>

namespace service::routes {
namespace {

TEST(ClientUsers, ListTable) {
    const passwd* daemon = ::getpwnam("daemon");
    ASSERT_NE(daemon, nullptr);
    const uid_t d = daemon->pw_uid;
    const std::string uid = std::to_string(d);
    struct Case {
        std::string list;
        uid_t user;
        bool allowed;
    } cases[] = {
        {"daemon", d, true},
        {"bin,daemon", d, true},
        {" bin ,\tdaemon\t", d, true},
        {uid, d, true},
        {"0" + uid, d, true},  // a number, whatever its leading zeros
        {"bin", d, false},
        {"Daemon", d, false},  // names are exact
        {"daemon x", d, false},
        {"no-such-user-anywhere", d, false},
        {",,", d, false},
        {" ", d, false},
        {"99999999999999999999", d, false},  // past any uid
        {uid + "x", d, false},
        {"-" + uid, d, false},
        // Root only when listed: a root proxy or core would otherwise call for anyone.
        {"no-such-user-anywhere", 0, false},
        {"daemon", 0, false},
        {",", 0, false},
        {"daemon,root", 0, true},
        {"0", 0, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(client_allowed(c.list, c.user), c.allowed) << '"' << c.list << "\" " << c.user;
}

}  // namespace
}  // namespace service::routes
