// A fixture for tests that go through start, stop and the supervisor: a copy of the test core in a
// scratch directory, TOKEN set to its digest, launches counted in a starts file.
#pragma once

#include "hub/start.hpp"
#include "hub/state.hpp"
#include "hub/stop.hpp"
#include "hub_test_support.hpp"

namespace hub_test {

class HubTest : public ::testing::Test {
  protected:
    void SetUp() override {
        close_inherited_descriptors_on_exec();
        ::signal(SIGPIPE, SIG_IGN);  // as the service runs
        for (const char* name : {"CORE_REPORT", "CORE_REPORT_DIR", "CORE_STDERR", "CORE_LINES",
                                 "CORE_EXIT_MS", "CORE_SIGNAL", "CORE_BACKGROUND_MS"}) {
            ::unsetenv(name);
        }
        copy_test_core(core_);
        token_ = digest_of(core_);
        ::setenv("TOKEN", token_.c_str(), 1);
        ::setenv("CORE_STARTS", starts_.c_str(), 1);
    }

    // No core of this test outlives it.
    void TearDown() override { service::hub::stop_handler(); }

    std::vector<pid_t> launches() const { return starts(starts_); }

    // Waits until the test core has recorded its `n`th launch and returns that core's pid.
    pid_t wait_for_launch(std::size_t n) const {
        if (!eventually([&] { return launches().size() >= n; })) {
            ADD_FAILURE() << "launch " << n << " never happened";
            return -1;
        }
        return launches().at(n - 1);
    }

    static std::optional<pid_t> current_pid() {
        auto& process = service::hub::PROCESS();
        std::lock_guard lock(process.mutex);
        if (!process.value) return std::nullopt;
        return process.value->pid();
    }

    static std::optional<service::hub::StartParams> last_params() {
        auto& last = service::hub::LAST_PARAMS();
        std::lock_guard lock(last.mutex);
        return last.value;
    }

    static std::size_t restart_count() {
        auto& times = service::hub::RESTART_TIMES();
        std::lock_guard lock(times.mutex);
        return times.value.size();
    }

    TempDir dir_;
    const std::string core_ = dir_.file("core");
    const std::string starts_ = dir_.file("starts");
    std::string token_;
};

}  // namespace hub_test
