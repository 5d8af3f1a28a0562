// Judging a user against a CLIENT_USERS list, and what a new connection gets from it.
#include "routes/client_users.hpp"

#include <gtest/gtest.h>
#include <pwd.h>

namespace service::routes {
namespace {

uid_t daemon_uid() {
    const passwd* daemon = ::getpwnam("daemon");
    return daemon != nullptr ? daemon->pw_uid : 1;
}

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
        EXPECT_EQ(ClientUsers(c.list).allows(c.user), c.allowed)
            << '"' << c.list << "\" " << c.user;
}

struct AdmissionCase {
    const char* name;
    std::optional<std::string> list;
    std::optional<uid_t> user;  // what the lookup of the connection's user finds
    Admitted admitted;
};

class AdmissionTable : public testing::TestWithParam<AdmissionCase> {};

TEST_P(AdmissionTable, JudgesTheConnectionsUser) {
    const AdmissionCase& c = GetParam();
    const ClientUsers users(c.list);
    int lookups = 0;
    const http::ClientUser client_user = [&] {
        ++lookups;
        return c.user;
    };
    EXPECT_EQ(admission(users, client_user), c.admitted);
    // Without a list nobody is looked up: each lookup asks the kernel's socket table.
    EXPECT_EQ(lookups, c.list ? 1 : 0);
}

const AdmissionCase kAdmissionCases[] = {
    {"UnsetServesAnyone", std::nullopt, 12345, Admitted::served},
    {"UnsetServesEvenAnUnknownUser", std::nullopt, std::nullopt, Admitted::served},
    {"UnknownUserIsClosedOn", "daemon", std::nullopt, Admitted::closed},
    {"ListedIsServed", "bin,daemon", daemon_uid(), Admitted::served},
    {"NotListedIsRefused", "bin", daemon_uid(), Admitted::refused},
    {"RootNotListedIsRefused", "daemon", 0, Admitted::refused},
    {"RootListedIsServed", "daemon,root", 0, Admitted::served},
};

INSTANTIATE_TEST_SUITE_P(Connections, AdmissionTable, testing::ValuesIn(kAdmissionCases),
                         [](const auto& c) { return std::string(c.param.name); });

}  // namespace
}  // namespace service::routes
