// The fixture of the tests of what a caller may name as the core: a service approving the test
// core, starts by path, the refusals, and a local user (`nobody`) to act as.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "approved_core.hpp"
#include "support.hpp"
#include "support/refusal_texts.hpp"

namespace e2e {

// The sentences a refused start replies with, as the tests write them out.
using test_support::FileVerdict;
using test_support::Judged;
using test_support::verdict_text;

// A service approving the test core, in a scratch directory that only root may change.
class ApprovalTest : public ApprovedCoreTest {
  protected:
    static std::string start(const std::string& path, const std::string& arg = "") {
        const auto r =
            http1("POST", "/start", "{\"path\":\"" + path + "\",\"arg\":\"" + arg + "\"}", {});
        return r ? r->body : "(no reply)";
    }

    std::string refusal(const std::string& computed) const {
        return "The SHA256 hash of the program requesting execution is: " + computed +
               ". The helper program only allows execution of applications with the SHA256 "
               "hash: " +
               token_ + ".";
    }
};

// A process of the test that runs as `nobody`, as a local user would (or as the user given).
struct Nobody {
    Nobody(uid_t user, gid_t group) : uid(user), gid(group) {}
    Nobody() {
        const passwd* user = ::getpwnam("nobody");
        if (user != nullptr) {
            uid = user->pw_uid;
            gid = user->pw_gid;
        }
    }
    // Forks a child that becomes nobody and returns `body`'s result as its exit status.
    template <class Body>
    pid_t run(Body body) const {
        const pid_t pid = ::fork();
        if (pid == 0) {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(100);
            ::_exit(body());
        }
        return pid;
    }
    uid_t uid = 0;
    gid_t gid = 0;
};

// The exit status of `pid` once it has ended, waiting at most `limit`.
inline std::optional<int> exit_status(pid_t pid, std::chrono::milliseconds limit) {
    int status = 0;
    if (!eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return std::nullopt;
    }
    return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
}

}  // namespace e2e
