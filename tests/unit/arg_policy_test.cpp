// The argument policy: which `args` lists pass, and the reason given for the first fault.
#include "hub/arg_policy.hpp"

#include <gtest/gtest.h>

namespace service::hub {
namespace {

// Runs check_args over a table of argument lists and compares each answer with the exact refusal
// text, or with nullopt where the list passes. Lists are judged from the left and the first fault
// decides: for -d x bad -f the answer names bad and says nothing of the -f that lacks a value.
struct ArgsCase {
    std::vector<std::string> args;
    std::optional<std::string> reason;
};

// In these rows a value that begins with a dash counts as missing, even -5, while an empty one
// passes.
TEST(CheckArgs, AcceptsPairsOfAllowedFlagsAndRefusesTheFirstFault) {
    const ArgsCase cases[] = {
        {{}, std::nullopt},
        {{"-d", "x", "-f", "y"}, std::nullopt},
        {{"-f", "y", "-d", "x"}, std::nullopt},
        {{"-d", "x", "-d", "z"}, std::nullopt},
        {{"-d", ""}, std::nullopt},
        {{"-d", "x y", "-f", "\xe4\xb8\xad"}, std::nullopt},
        {{"-d"}, "flag -d missing value"},
        {{"-d", "x", "-f"}, "flag -f missing value"},
        {{"-d", "-f", "y"}, "flag -d missing value"},
        {{"-d", "-5"}, "flag -d missing value"},
        {{"-d", "x", "y"}, "disallowed arg: y"},
        {{"x"}, "disallowed arg: x"},
        {{""}, "disallowed arg: "},
        {{"-D", "x"}, "disallowed arg: -D"},
        {{"-d=x"}, "disallowed arg: -d=x"},
        {{"--d", "x"}, "disallowed arg: --d"},
        {{"-dx"}, "disallowed arg: -dx"},
        {{"-d "}, "disallowed arg: -d "},
        {{"-d", "x", "bad", "-f"}, "disallowed arg: bad"},  // first fault only
        {{"-f", "-d", "zz"}, "flag -f missing value"},
    };
    for (const ArgsCase& c : cases) {
        std::string shown;
        // The brackets keep an empty argument or a trailing space visible when a row fails.
        for (const std::string& a : c.args) shown += "[" + a + "]";
        EXPECT_EQ(check_args(c.args), c.reason) << shown;
    }
}

}  // namespace
}  // namespace service::hub
