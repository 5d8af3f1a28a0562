// The core's standard error end to end, with the real test core: what no core's output may do to
// the service (stop the reading, kill the core, swell the service or /logs).
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>

#include "limits/limits.hpp"
#include "support.hpp"
#include "support/core_records.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;

class CoreOutputTest : public testing::Test {
  protected:
    void SetUp() override {
        core_ = dir_.file("core");
        test_support::copy_core(TEST_CORE_PATH, core_);
    }
    void TearDown() override {
        for (pid_t pid : starts()) ::kill(pid, SIGKILL);
    }

    // The service, with a core started that runs with `core_env`.
    void start(std::map<std::string, std::string> core_env) {
        Service::Options options;
        options.env = std::move(core_env);
        options.env["TOKEN"] = sha256_of(core_);
        options.env["CORE_STARTS"] = dir_.file("starts");
        service_.emplace(options);
        ASSERT_EQ(http1("POST", "/start", "{\"path\":\"" + core_ + "\"}")->body, "");
    }

    std::vector<pid_t> starts() const { return test_support::starts(dir_.file("starts")); }

    // The entries of /logs, each without its LF (no entry here holds one).
    static std::vector<std::string> entries() {
        const std::string body = http1("GET", "/logs")->body;
        std::vector<std::string> found;
        for (std::size_t at = 0; at < body.size();) {
            const auto end = body.find('\n', at);
            found.push_back(body.substr(at, end - at));
            at = end + 2;  // the entry's LF, then the one between entries
        }
        return found;
    }

    TempDir dir_;
    std::string core_;
    std::optional<Service> service_;
};

// A Latin-1 file name in the core's output once stopped the reader; the core then died of SIGPIPE
// at its next write, again at each relaunch, until the supervisor gave up.
TEST_F(CoreOutputTest, ALineThatIsNotUtf8IsLoggedRepairedAndTheCoreLivesOn) {
    start({{"CORE_STDERR", "caf\\xe9\\n"}, {"CORE_STDERR_EVERY_MS", "20"}});
    const std::string repaired = "caf\xef\xbf\xbd";
    ASSERT_TRUE(eventually([&] {
        const auto found = entries();
        return found.size() >= 20 &&
               std::count(found.begin(), found.end(), repaired) == static_cast<long>(found.size());
    })) << testing::PrintToString(entries());
    ASSERT_EQ(starts().size(), 1u);
    EXPECT_EQ(::kill(starts()[0], 0), 0) << "the core died";
}

// A progress bar drawn with CR and no LF, in characters of three bytes, 12 MB of it: entries of at
// most the bound, each cut between characters, and the ring's 100 of them the whole of /logs.
TEST_F(CoreOutputTest, AnEndlessLineIsLoggedInBoundedEntries) {
    const std::string bar = "\\r 42% \\xe2\\x96\\x88\\xe2\\x96\\x88\\xe2\\x96\\x88";  // "█" x 3
    start({{"CORE_STDERR", bar}, {"CORE_STDERR_REPEAT", "800000"}});
    ASSERT_TRUE(eventually([&] { return entries().size() == service::limits::kLogEntries; }))
        << http1("GET", "/logs")->body.size() << " bytes in /logs";
    for (const std::string& entry : entries()) {
        ASSERT_LE(entry.size(), service::limits::kLogEntryBytes);
        EXPECT_GE(entry.size() + 3, service::limits::kLogEntryBytes);
        EXPECT_NE(static_cast<unsigned char>(entry[0]) & 0xC0, 0x80) << "cut inside a character";
        EXPECT_EQ(entry.find("\xef\xbf\xbd"), std::string::npos) << "a character was broken";
    }
    ASSERT_EQ(starts().size(), 1u);
}

}  // namespace
}  // namespace e2e
