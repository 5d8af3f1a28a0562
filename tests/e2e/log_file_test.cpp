// LOG_FILE end to end: the service writes its own log, the core's standard output reaches it
// through the service, and rotation done as newsyslog does it takes effect while both run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "support.hpp"
#include "support/core_records.hpp"
#include "support/process_info.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class LogFileTest : public testing::Test {
  protected:
    void SetUp() override {
        core_ = dir_.file("core");
        fs::copy_file(TEST_CORE_PATH, core_);
        // More than one pipe's worth and one copy's buffer per core, so that each core's output
        // crosses several chunks; one line per core, told apart by nothing: counts are checked.
        chunk_ = std::string(100'000, 'x') + "\n";
    }
    void TearDown() override {
        for (pid_t pid : test_support::starts(dir_.file("starts"))) ::kill(pid, SIGKILL);
    }

    // A service writing `log_`, under a umask that would leave a created file to root alone.
    void serve() {
        Service::Options options;
        options.env = {{"TOKEN", sha256_of(core_)},
                       {"CORE_STARTS", dir_.file("starts")},
                       {"CORE_STDOUT", chunk_},
                       {"LOG_FILE", log_}};
        const mode_t saved = ::umask(077);
        service_.emplace(options);
        ::umask(saved);
    }

    // A fresh core, whose whole output is one chunk_; the previous one stopped first.
    void start_core() {
        ASSERT_EQ(http1("POST", "/stop")->status, 200u);
        ASSERT_EQ(http1("POST", "/start", "{\"path\":\"" + core_ + "\"}")->body, "");
    }

    // `path` holds exactly `count` chunks, once they have all arrived.
    ::testing::AssertionResult holds(const std::string& path, std::size_t count) {
        std::string want;
        for (std::size_t i = 0; i < count; ++i) want += chunk_;
        if (eventually([&] { return read_file(path) == want; })) return testing::AssertionSuccess();
        return testing::AssertionFailure()
               << path << " holds " << read_file(path).size() << " bytes, not " << want.size();
    }

    TempDir dir_;
    std::string core_, chunk_, log_ = dir_.file("corehelper.log");
    std::optional<Service> service_;
};

TEST_F(LogFileTest, RotationTakesEffectWhileTheServiceAndItsCoreRun) {
    serve();
    EXPECT_EQ(mode_of(log_), 0640u) << "created before anything was written";
    start_core();
    ASSERT_TRUE(holds(log_, 1));

    // newsyslog renames the file first: until a new one is at the path the old one keeps the bytes.
    fs::rename(log_, log_ + ".0");
    start_core();
    ASSERT_TRUE(holds(log_ + ".0", 2));
    EXPECT_FALSE(fs::exists(log_));

    // Then it makes a temporary file, sets its mode and renames it to the log's name.
    std::string temporary = log_ + ".zXXXXXX";
    const int fd = ::mkstemp(temporary.data());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::fchmod(fd, 0640), 0);
    ::close(fd);
    fs::rename(temporary, log_);
    start_core();
    ASSERT_TRUE(holds(log_, 1));
    EXPECT_TRUE(holds(log_ + ".0", 2)) << "the rotated file changed after the new one took over";
    // The service's own standard error follows too.
    const auto stderr_follows = test_support::descriptor_is_file(service_->pid(), 2, log_);
    ASSERT_TRUE(stderr_follows) << "the service's descriptors cannot be read here";
    EXPECT_TRUE(*stderr_follows) << "standard error is still the rotated file";

    // A log removed outright is made again, 0640.
    fs::remove(log_);
    start_core();
    ASSERT_TRUE(holds(log_, 1));
    EXPECT_EQ(mode_of(log_), 0640u);
    EXPECT_EQ(service_->stderr_text(), "");
}

TEST_F(LogFileTest, AbortMessagesLandInTheFileAndAnUnusableOneIsReported) {
    serve();  // holds the port, so the next ones abort
    struct Case {
        std::string log;
        std::string in_log, in_stderr;
    };
    const std::string dir_log = dir_.file("dir.log");
    fs::create_directory(dir_log);
    const Case cases[] = {
        {dir_.file("other.log"), "error binding to 127.0.0.1:47890", ""},
        {dir_log, "", "corehelper: LOG_FILE " + dir_log + ": " + std::strerror(EISDIR)},
    };
    for (const Case& c : cases) {
        Service::Options options;
        options.env = {{"LOG_FILE", c.log}};
        options.wait_until_listening = false;
        Service failing(options);
        const auto status = failing.wait_exit();
        ASSERT_TRUE(status) << c.log;
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGABRT) << c.log;
        if (!c.in_log.empty()) {
            EXPECT_NE(read_file(c.log).find(c.in_log), std::string::npos) << read_file(c.log);
            EXPECT_EQ(failing.stderr_text(), "");
        } else {
            EXPECT_NE(failing.stderr_text().find(c.in_stderr), std::string::npos)
                << failing.stderr_text();
        }
    }
}

}  // namespace
}  // namespace e2e
