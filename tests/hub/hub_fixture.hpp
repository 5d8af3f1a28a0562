// A fixture for tests that go through start, stop and the supervisor: a copy of the test core in a
// scratch directory, a hub of the case's own approving its digest, launches counted in a starts
// file.
#pragma once

#include "hub/hub.hpp"
#include "hub_peer.hpp"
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
        hub_.emplace(token_);
        ::setenv("CORE_STARTS", starts_.c_str(), 1);
    }

    // No core of this test outlives it, nor its supervisor: the hub ends with the case.
    void TearDown() override { hub_.reset(); }

    service::hub::Hub& hub() const { return *hub_; }
    // The case's hub under the names the hub's own code uses.
    std::string start(service::hub::StartParams params) const {
        return hub_->start(std::move(params));
    }
    std::string stop_handler() const { return hub_->stop_handler(); }
    std::vector<std::string> log_entries() const { return hub_test::log_entries(*hub_); }
    bool logged(const std::string& message) const { return hub_test::logged(*hub_, message); }

    std::vector<pid_t> launches() const { return starts(starts_); }

    // Waits until the test core has recorded its `n`th launch and returns that core's pid.
    pid_t wait_for_launch(std::size_t n) const {
        if (!eventually([&] { return launches().size() >= n; })) {
            ADD_FAILURE() << "launch " << n << " never happened";
            return -1;
        }
        return launches().at(n - 1);
    }

    // The hub's state, read under its locks.
    std::optional<pid_t> current_pid() const { return peer().current_pid(); }
    std::optional<service::hub::StartParams> last_params() const { return peer().last_params(); }
    std::size_t restart_count() const { return peer().restart_count(); }
    std::uint64_t run_epoch() const { return peer().run_epoch(); }
    service::hub::HubPeer peer() const { return service::hub::HubPeer(*hub_); }

    TempDir dir_;
    const std::string core_ = dir_.file("core");
    const std::string starts_ = dir_.file("starts");
    std::string token_;
    mutable std::optional<service::hub::Hub> hub_;  // the case's own, approving token_
};

}  // namespace hub_test
