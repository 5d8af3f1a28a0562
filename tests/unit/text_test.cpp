// The shared ASCII text helpers: only letters fold, only spaces and tabs trim, empty list
// elements vanish.
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace service::base {
namespace {

TEST(Text, IequalsFoldsLettersAlone) {
    struct Case {
        std::string_view a, b;
        bool equal;
    } cases[] = {
        {"Content-Type", "content-type", true},
        {"CHUNKED", "chunked", true},
        {"", "", true},
        {"chunked", "chunke", false},
        // bytes one case-bit apart that are not letters must stay apart
        {"@", "`", false},
        {"[", "{", false},
        {"\xC9", "\xE9", false},  // Latin-1 É and é: not ASCII
        {std::string_view("HOST\0", 5), std::string_view("host\0", 5), true},  // NUL compares too
        {std::string_view("a\0b", 3), std::string_view("a\0c", 3), false},
    };
    for (const auto& c : cases) EXPECT_EQ(iequals(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(Text, TrimAndListElements) {
    EXPECT_EQ(trim(" \t a b \t"), "a b");
    EXPECT_EQ(trim(" \t "), "");
    EXPECT_EQ(trim("\ra\n"), "\ra\n");  // only blanks
    std::vector<std::string> seen;
    for_each_element(" a ,, \t,b\t, c d ,", [&](std::string_view e) { seen.emplace_back(e); });
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "c d"}));
}

TEST(Text, IsDigitIsAsciiOnly) {
    for (int c = -128; c < 128; ++c)
        EXPECT_EQ(is_digit(static_cast<char>(c)), c >= '0' && c <= '9') << c;
}

}  // namespace
}  // namespace service::base
