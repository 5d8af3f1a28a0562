// The approval check's refusal tables: each case makes a file in a root-only scratch place beside
// an approved core, and the check must refuse it with its reply, having opened it.
#pragma once

#include <pwd.h>

#include <functional>
#include <string>
#include <vector>

#include "hub/approval.hpp"
#include "hub_test_support.hpp"

namespace hub_test {

struct RefusalCase {
    const char* name;
    std::function<std::string()> make;  // makes the file; the path to start
    std::string reply;
    std::string approving = {};  // the approved digest, when not the place's core's
};

// A scratch directory that only root may change, holding an approved copy of the test core, and
// the user `nobody` to own what root should not.
struct ApprovalPlace {
    ApprovalPlace() {
        copy_test_core(approved);
        token = digest_of(approved);
    }

    // Each case's file is refused, with its reply, once it was opened: what decides is the file,
    // not a failure to reach it.
    void expect_refused(const std::vector<RefusalCase>& cases) const {
        for (const RefusalCase& c : cases) {
            const std::string path = c.make();
            const std::string& approving = c.approving.empty() ? token : c.approving;
            auto checked = service::hub::approve_executable(path, approving);
            const auto* refusal = std::get_if<service::hub::Refusal>(&checked);
            ASSERT_NE(refusal, nullptr) << c.name;
            EXPECT_EQ(service::hub::refusal_text(*refusal, approving), c.reply) << c.name;
            EXPECT_FALSE(std::holds_alternative<service::hub::refused::NotOpened>(*refusal))
                << c.name;
        }
    }

    TempDir dir;
    const std::string approved = dir.file("approved");
    std::string token;
    const passwd* nobody = ::getpwnam("nobody");
};

}  // namespace hub_test
