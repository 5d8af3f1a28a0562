// LOG_FILE end to end: the service writes its own log, the core's standard output reaches it
// through the service, rotation done as newsyslog does it takes effect while both run, and what
// another user could put at the name or make of its directory is refused.
#include <gtest/gtest.h>
#include <pwd.h>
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
        test_support::copy_core(TEST_CORE_PATH, core_);
        // More than one pipe's worth and one copy's buffer per core, so that each core's output
        // crosses several chunks; one line per core, told apart by nothing: counts are checked.
        chunk_ = std::string(100'000, 'x') + "\n";
    }
    void TearDown() override {
        for (pid_t pid : test_support::starts(dir_.file("starts"))) ::kill(pid, SIGKILL);
    }

    // A service writing `log_`, under a umask that would leave a created file to root alone.
    void serve(bool wait_until_listening = true) {
        Service::Options options;
        options.wait_until_listening = wait_until_listening;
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

    // newsyslog hard-links the log to its first archive: both names are one file, which keeps the
    // bytes.
    fs::create_hard_link(log_, log_ + ".0");
    start_core();
    ASSERT_TRUE(holds(log_ + ".0", 2));

    // Then it makes a temporary file, sets its mode and renames it over the log's name.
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

// Another user able to put something at the name must not get root to write through a link,
// change another file's mode, or stop the service with a FIFO: at start and after a rotation,
// only a regular file is ever opened, and the bytes stay where they were going.
TEST_F(LogFileTest, OnlyARegularFileIsOpenedAtStartAndAfterRotation) {
    const std::string secret = dir_.file("root-only");
    const auto place = [&](const std::string& what) {
        fs::remove(log_);
        if (what == "symlink") fs::create_symlink(secret, log_);
        if (what == "fifo") {
            ASSERT_EQ(::mkfifo(log_.c_str(), 0666), 0) << std::strerror(errno);
        }
    };
    for (const std::string what : {"symlink", "fifo"}) {
        SCOPED_TRACE(what);
        write_file(secret, "secret\n");
        ::chmod(secret.c_str(), 0600);

        // At start: reported, and the service serves anyway.
        place(what);
        serve(false);
        ASSERT_TRUE(eventually([] {
            const auto ping = http1("GET", "/ping");
            return ping && ping->status == 200;
        })) << "the service does not serve";
        EXPECT_NE(
            service_->stderr_text().find("corehelper: LOG_FILE " + log_ + ": not a regular file"),
            std::string::npos)
            << service_->stderr_text();
        start_core();
        service_.reset();

        // After a rotation: the old file keeps the bytes.
        fs::remove(log_);
        serve();
        start_core();
        ASSERT_TRUE(holds(log_, 1));
        fs::rename(log_, log_ + ".0");
        place(what);
        start_core();
        EXPECT_TRUE(holds(log_ + ".0", 2));
        EXPECT_EQ(http1("GET", "/ping")->status, 200u);
        service_.reset();

        EXPECT_EQ(read_file(secret), "secret\n");
        EXPECT_EQ(mode_of(secret), 0600u);
        fs::remove(log_ + ".0");
    }
}

// A directory that a user other than root can write lets that user replace the log at will: the
// service refuses to start with it, and says why on standard error.
TEST_F(LogFileTest, ADirectoryOthersCanWriteIsRefusedAtStart) {
    if (::geteuid() != 0) GTEST_SKIP() << "giving a directory to another user takes root";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner;
    } cases[] = {
        {"others-write", 0777, 0},
        {"sticky", 01777, 0},
        {"group-write", 0775, 0},
        {"another-owner", 0755, nobody->pw_uid},
    };
    for (const Case& c : cases) {
        const std::string dir = dir_.file(c.name);
        fs::create_directory(dir);
        ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
        ASSERT_EQ(::chown(dir.c_str(), c.owner, 0), 0);
        Service::Options options;
        options.env = {{"LOG_FILE", dir + "/corehelper.log"}};
        options.wait_until_listening = false;
        Service refused(options);
        const auto status = refused.wait_exit();
        ASSERT_TRUE(status) << c.name << ": still running";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << c.name;
        EXPECT_NE(refused.stderr_text().find("corehelper: LOG_FILE " + dir +
                                             "/corehelper.log: its directory " + dir),
                  std::string::npos)
            << refused.stderr_text();
        EXPECT_FALSE(fs::exists(dir + "/corehelper.log")) << c.name;
    }
}

}  // namespace
}  // namespace e2e
