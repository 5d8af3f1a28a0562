// Which Content-Type values the start route takes for JSON.
#include "routes/media_type.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace service::routes {
namespace {

struct MediaCase {
    const char* name;
    // A view of a string literal, which lives as long as the program, so copying a case into the
    // test parameter is fine.
    std::string_view value;
    bool accepted;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MediaCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const MediaCase& c, std::ostream* os) {
    *os << c.name;
}

// Accepted rows come first, then refused ones. JSON must stand before the plus:
// "application/json+x" passes, "application/vnd.api+json" does not, and a second suffix is
// refused. Parameters are checked for form but their values are ignored: blanks may surround ";"
// and "=", and empty parameters pass, but a name without a value fails. In QuotedWithEscapes the
// escaped quote and the ";" inside the quotes do not end the value, so "b=c" is still read as the
// next parameter.
const MediaCase kCases[] = {
    {"Plain", "application/json", true},
    {"CaseAndCharset", "Application/JSON; charset=ISO-8859-1", true},
    {"UpperCase", "APPLICATION/JSON", true},
    {"CharsetNoSpace", "application/json;charset=utf-8", true},
    {"QuotedParameter", "application/json; charset=\"utf-8\"", true},
    {"QuotedWithEscapes", "application/json; a=\"x\\\"y; z\"; b=c", true},
    {"QuotedEmpty", "application/json; a=\"\"", true},
    {"SpacesAroundSeparators", "application/json ; charset = utf-8 ;", true},
    {"TabsAround", "\tapplication/json\t;\tq=1\t", true},
    {"EmptyParameters", "application/json;;", true},
    {"TrailingSemicolon", "application/json;", true},
    {"JsonWithSuffix", "application/json+x", true},
    {"JsonWithSuffixUpper", "application/JSON+Zip", true},
    {"ParameterValueIgnored", "application/json; charset=whatever-at-all", true},

    {"TextPlain", "text/plain", false},
    {"VendorJson", "application/vnd.api+json", false},
    {"XPlusJson", "application/x+json", false},
    {"TwoSuffixes", "application/json+json+x", false},
    {"EmptyBeforeSuffix", "application/+json", false},
    {"Wildcard", "*/*", false},
    {"SubtypeWildcard", "application/*", false},
    {"TextJson", "text/json", false},
    {"Empty", "", false},
    {"OnlySpaces", "  ", false},
    {"NoSlash", "application", false},
    {"NoSubtype", "application/", false},
    {"NoType", "/json", false},
    {"SpaceInsideType", "application /json", false},
    {"SpaceAfterSlash", "application/ json", false},
    {"SpaceInsideSubtype", "application/js on", false},
    {"TwoSlashes", "application/json/x", false},
    {"ParameterWithoutEquals", "application/json; charset", false},
    {"ParameterWithoutValue", "application/json; charset=", false},
    {"ParameterWithoutName", "application/json; =utf-8", false},
    {"UnclosedQuote", "application/json; a=\"x", false},
    {"QuoteEndsWithBackslash", "application/json; a=\"x\\", false},
    {"JunkAfterQuoted", "application/json; a=\"x\"y", false},
    {"SpaceInsideValue", "application/json; a=b c", false},
    {"JunkAfterSubtype", "application/json x", false},
    {"CommaList", "application/json, text/plain", false},
    {"NonAscii", "application/json; a=\"\xC3\xA9\"", false},
    {"ControlCharacter", "application/json\x01", false},
    {"Delete", "application/json; a=\x7F", false},
    {"LineFeed", "application/json\n", false},
};

class MediaTypeCases : public testing::TestWithParam<MediaCase> {};

TEST_P(MediaTypeCases, Decision) {
    // Comparing with the flag lets one body serve both halves of the table.
    EXPECT_EQ(is_json_media_type(GetParam().value), GetParam().accepted);
}

// Each row becomes a test of its own, so one failure does not hide the rest.
INSTANTIATE_TEST_SUITE_P(MediaType, MediaTypeCases, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<MediaCase>& case_info) {
                             // GoogleTest needs these names unique and made of letters, digits or
                             // underscores, so a new row's name may hold no spaces or dashes.
                             return std::string(case_info.param.name);
                         });

}  // namespace
}  // namespace service::routes
