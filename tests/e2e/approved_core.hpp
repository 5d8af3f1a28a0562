// The fixture of the tests that launch cores through the service: a copy of the test core in a
// fresh directory, approved through TOKEN, its launches recorded in a file of that directory.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support.hpp"
#include "support/core_records.hpp"

namespace e2e {

class ApprovedCoreTest : public testing::Test {
  protected:
    void SetUp() override {
        core_ = dir_.file("core");
        test_support::copy_core(TEST_CORE_PATH, core_);
        token_ = sha256_of(core_);
    }

    // A core outlives the service that launched it; end the ones this test made, with the
    // groups they lead (a forked child of theirs would hold the test's output open).
    void TearDown() override {
        for (pid_t pid : starts()) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
        }
    }

    // Starts the service approving the copy; `options.env` also reaches the cores it launches.
    void serve(Service::Options options = {}) {
        options.env["TOKEN"] = token_;
        options.env["CORE_STARTS"] = starts_file();
        service_.emplace(options);
    }

    std::string starts_file() const { return dir_.file("starts"); }

    // The pids of the cores launched so far, in launch order.
    std::vector<pid_t> starts() const { return test_support::starts(starts_file()); }

    static std::string logs() { return http1("GET", "/logs")->body; }

    TempDir dir_;
    std::string core_, token_;
    std::optional<Service> service_;
};

}  // namespace e2e
