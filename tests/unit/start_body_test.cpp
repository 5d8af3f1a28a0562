// The start-body decoder: every decode message with its place, the accepted forms, and
// nesting far deeper than any stack.
#include "codec/start_body.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/case_name.hpp"

namespace service::codec {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// A body that must not decode, the place (line, column) its message names, and for an
// invalid-type message the value as the message shows it, in place of the "{}".
struct Body {
    // Becomes ErrorCase::name and is what PrintTo writes for a failing row, so a name should tell
    // one row from the others across the whole table, not just within its own message.
    const char* name;
    // A view of a string literal, which lives as long as the program, so it can be copied into an
    // ErrorCase freely. A body with a raw NUL byte needs the sv suffix, as RawNul has: converted
    // from a plain literal, the view would stop at the NUL and the row would test a shorter body.
    std::string_view text;
    int line;
    int column;
    // Left out where the message has no "{}". In a row whose message has one, leaving it out would
    // replace the "{}" with nothing, and the expected text would have a gap.
    std::string_view shown = {};
};

// A decode message, without its place, and the bodies that must give it.
struct Message {
    // Holds at most one "{}", since error_cases() replaces just the first it finds. The quoted
    // closers, such as in "expected `,` or `}`", do not match it.
    std::string_view text;
    std::vector<Body> bodies;
};

// Many mistakes appear twice, once in a member the record keeps and once inside the unknown member
// "x", because a skipped value must still be valid JSON. The place depends on the kind of error.
// An unexpected scalar is placed at its last byte: true in {"path":true} gives column 12. An array
// or object is placed just before its opening bracket: {"path":[1]} gives 8, though the bracket is
// byte 9. A duplicate is placed at the end of the second name, before its colon or value is looked
// at, so DuplicateBeforeColon reports the duplicate and not the missing colon.
const Message kMessages[] = {
    {"EOF while parsing a value",
     {
         {"Empty", "", 1, 0},
         {"WhitespaceOnly", " \n\t ", 2, 2},
         {"EofAfterColon", R"({"path":)", 1, 8},
         {"EofAfterArrayComma", R"(["/x",)", 1, 6},
         {"EofAfterThirdComma", R"(["/x","a",null, )", 1, 16},
         {"EofAfterArgsComma", R"({"path":"/x","args":["a",)", 1, 25},
         {"EofAfterSkippedColon", R"({"x":)", 1, 5},
         {"EofAfterSkippedComma", R"({"x":[1,)", 1, 8},
     }},
    {"EOF while parsing a list",
     {
         {"EofInArray", "[", 1, 1},
         {"EofAfterElement", R"(["/x")", 1, 5},
         {"EofInArgs", R"({"path":"/x","args":[)", 1, 21},
         {"EofInSkippedArray", "{\"x\":[1\n", 2, 0},
     }},
    {"EOF while parsing an object",
     {
         {"EofInObject", "{", 1, 1},
         {"EofAfterName", R"({"path")", 1, 7},
         {"EofAfterMember", R"({"path":"/x")", 1, 12},
         {"EofAfterMemberComma", R"({"path":"/x",)", 1, 13},
         {"EofInSkippedObject", R"({"x":{)", 1, 6},
         {"EofAfterSkippedName", R"({"x":{"a")", 1, 9},
         {"EofAfterSkippedMember", R"({"x":{"a":1,)", 1, 12},
     }},
    {"expected `:`",
     {
         {"NoColon", R"({"path" "/x"})", 1, 9},
         {"NoColonSkipped", R"({"x":{"a" 1}})", 1, 11},
     }},
    {"expected `,` or `]`",
     {
         {"NoCommaInArray", R"(["/x" "a"])", 1, 7},
         {"NoCommaInArgs", R"({"path":"/x","args":["a" "b"]})", 1, 26},
         {"NoCommaInSkippedArray", R"({"x":[1 2]})", 1, 9},
         {"JunkAfterThirdElement", R"(["/x","a",null x])", 1, 16},
     }},
    {"expected `,` or `}`",
     {
         {"NoCommaInObject", R"({"path":"/x" "arg":"a"})", 1, 14},
         {"NoCommaAfterSkipped", R"({"x":1 2})", 1, 8},
         {"NoCommaInSkippedObject", R"({"x":{"a":1 "b":2}})", 1, 13},
         {"NumberThenJunk", R"({"x":1.5.3})", 1, 9},
     }},
    {"expected ident",
     {
         {"TruncatedTopTrue", "tru", 1, 3},
         {"TruncatedTopNull", "nul", 1, 3},
         {"BadNull", R"({"path":nul})", 1, 12},
         {"BadArgsNull", R"({"args":nulx})", 1, 12},
         {"BadSkippedFalse", R"({"x":fals})", 1, 10},
         {"BadSkippedTrue", R"({"x":t})", 1, 7},
     }},
    // By what stands where a value should: a stray byte or word, a closer, a comma.
    {"expected value",
     {
         {"ByteOrderMark", "\xEF\xBB\xBF{\"path\":\"/x\"}", 1, 1},
         {"PlusNumber", R"({"path":+1})", 1, 9},
         {"SingleQuotes", "['/x']", 1, 2},
         {"CapitalTrue", R"({"path":True})", 1, 9},
         {"TopClosingBrace", "}", 1, 1},
         {"NoValue", R"({"path":})", 1, 9},
         {"NoSkippedValue", R"({"x":]})", 1, 6},
         {"ArrayStartsWithComma", "[,]", 1, 2},
         {"ArgsStartWithComma", R"({"args":[,]})", 1, 10},
         {"SkippedArrayStartsWithComma", R"({"x":[,1]})", 1, 7},
         {"SkippedArrayCommaBrace", R"({"x":[1,})", 1, 9},
     }},
    {"key must be a string",
     {
         {"NumberKey", "{1:2}", 1, 2},
         {"NumberKeyAfterComma", R"({"path":"/x",1:2})", 1, 14},
         {"NumberKeySkipped", R"({"x":{1:2}})", 1, 7},
         {"LeadingComma", "{,}", 1, 2},
         {"ObjectCommaBracket", R"({"path":"/x",])", 1, 14},
     }},
    {"trailing comma",
     {
         {"ArrayTrailingComma", R"(["/x",])", 1, 7},
         {"ObjectTrailingComma", R"({"path":"/x",})", 1, 14},
         {"SkippedArrayTrailingComma", R"({"x":[1,]})", 1, 9},
         {"SkippedArrayTrailingCommaSpace", R"({"x":[1, ]})", 1, 10},
         {"SkippedObjectTrailingComma", R"({"x":{"a":1,}})", 1, 13},
         {"ArgsTrailingComma", R"({"args":["a",]})", 1, 14},
         {"FourthElementTrailingComma", R"(["/x","a",null,])", 1, 16},
     }},
    {"trailing characters",
     {
         {"TrailingX", R"({"path":"/x"} x)", 1, 15},
         {"SecondBrace", R"({"path":"/x"}})", 1, 14},
         {"FourthElement", R"(["/x","a",null,"d"])", 1, 16},
         {"FourthElementNumber", R"(["/x","a",["-d","v"], 5)", 1, 23},
         {"AfterArrayForm", "[\"/x\"]\n ]", 2, 2},
     }},
    // In the order of the number grammar: sign, integer, fraction, exponent.
    {"invalid number",
     {
         {"LoneMinus", "-", 1, 1},
         {"MinusThenBrace", R"({"path":-})", 1, 10},
         {"MinusLetterSkipped", R"({"x":-a})", 1, 7},
         {"LeadingZero", R"({"path":01})", 1, 10},
         {"LeadingZeroSkipped", R"({"x":01})", 1, 7},
         {"DotAtEnd", "1.", 1, 2},
         {"DotThenLetter", R"({"path":1.x})", 1, 11},
         {"DotSkipped", R"({"x":1.})", 1, 8},
         {"ExponentAtEnd", "1e", 1, 2},
         {"ExponentSignAtEnd", "1e+", 1, 3},
         {"ExponentSkipped", R"({"x":1E})", 1, 8},
     }},
    // Only where a number is converted, for an invalid-type message.
    {"number out of range",
     {
         {"PathHugeExponent", R"({"path":1e400})", 1, 13},
         {"TopNegativeHuge", "-1e400", 1, 6},
         {"ArgsHuge", R"({"args":1234567890e300})", 1, 22},
         {"PathHugeExponentDigits", R"(["/x",1e99999999999999999999])", 1, 28},
     }},
    {"EOF while parsing a string",
     {
         {"EofInString", R"({"path":"/x)", 1, 11},
         {"EofInName", R"({"pa)", 1, 4},
         {"EofAfterBackslash", R"({"path":"\)", 1, 10},
         {"EofInHexEscape", R"({"path":"\u12)", 1, 13},
         {"EofAfterLeadingSurrogate", R"({"path":"\uD800)", 1, 15},
         {"EofInSkippedString", R"({"x":"ab)", 1, 8},
     }},
    {"invalid escape",
     {
         {"UnknownEscape", R"({"path":"\x"})", 1, 11},
         {"BadHexDigit", R"({"path":"\u12G4"})", 1, 14},
         {"UnknownEscapeSkipped", R"({"x":"\q"})", 1, 8},
         {"BadHexSkipped", R"({"x":"\uZZZZ"})", 1, 9},
         {"BadHexInTrailingSurrogate", R"({"path":"\uD800\uDC0x"})", 1, 21},
     }},
    // Placed after the closing quote.
    {"invalid unicode code point",
     {
         {"BadUtf8InPath", "{\"path\":\"\xFF\"}", 1, 11},
         {"BadUtf8InName", "{\"\xC3\":1}", 1, 4},
         {"EncodedSurrogate", "[\"\xED\xA0\x80\"]", 1, 6},
         {"Overlong", "{\"arg\":\"\xC0\xAF\"}", 1, 11},
         {"BadUtf8TopString", "\"\xFF\"", 1, 3},
         {"BadUtf8InArgs", "{\"args\":[\"a\xE2\x82\"]}", 1, 14},
     }},
    {"lone leading surrogate in hex escape",
     {
         {"LoneTrailing", R"({"path":"\uDC00"})", 1, 15},
         {"LeadingThenNonTrailing", R"({"path":"\uD800\u0041"})", 1, 21},
         {"LeadingThenLeading", R"({"arg":"\uDBFF\uDBFF"})", 1, 20},
         {"LoneTrailingTopString", R"("\uDFFF")", 1, 7},
         {"LoneTrailingInName", R"({"\uDC00":1})", 1, 8},
     }},
    {"unexpected end of hex escape",
     {
         {"LeadingThenText", R"({"path":"\uD800x"})", 1, 16},
         {"LeadingThenOtherEscape", R"({"path":"\uD800\n"})", 1, 17},
         {"LeadingThenQuote", R"({"path":"\uD800"})", 1, 16},
     }},
    {R"(control character (\u0000-\u001F) found while parsing a string)",
     {
         {"RawTab", "{\"path\":\"a\tb\"}", 1, 11},
         {"RawLineFeed", "{\"path\":\"a\nb\"}", 2, 0},
         {"RawNul", "{\"path\":\"a\0b\"}"sv, 1, 11},
         {"RawControlSkipped", "{\"x\":\"\x01\"}", 1, 7},
         {"RawControlInSkippedName", "{\"x\":{\"\x1F\":1}}", 1, 8},
     }},
    {"invalid length 0, expected struct StartParams with 3 elements",
     {
         {"EmptyArray", "[]", 1, 2},
         {"EmptyArraySpaced", " [ ] ", 1, 4},
     }},
    {"missing field `path`",
     {
         {"EmptyObject", "{}", 1, 2},
         {"NameCase", R"({"Path":"/x"})", 1, 13},
         {"OnlyArg", R"({"arg":"a"})", 1, 11},
         {"MissingOnSecondLine", "{\n}", 2, 1},
     }},
    {"duplicate field `path`",
     {
         {"DuplicatePath", R"({"path":"/x","path":"/y"})", 1, 19},
         {"DuplicateEscapedName", R"({"path":"/x","p\u0061th":"/y"})", 1, 24},
         {"DuplicateBeforeValue", R"({"path":"/x","path":)", 1, 19},
         {"DuplicateBeforeColon", R"({"path":"/x","path" 5x)", 1, 19},
     }},
    {"duplicate field `arg`", {{"DuplicateArg", R"({"path":"/x","arg":"a","arg":"b"})", 1, 28}}},
    {"duplicate field `args`", {{"DuplicateArgs", R"({"args":null,"args":[]})", 1, 19}}},
    // At the top level, with the renderings of unexpected values.
    {"invalid type: {}, expected struct StartParams",
     {
         {"TopInteger", "5", 1, 1, "integer `5`"},
         {"TopString", R"("a\"b\\c")", 1, 9, R"(string "a\"b\\c")"},
         {"TopTrue", "true", 1, 4, "boolean `true`"},
         {"TopFalse", " false ", 1, 6, "boolean `false`"},
         {"TopNull", "null", 1, 4, "null"},
         {"TopNegative", "-5", 1, 2, "integer `-5`"},
         {"TopMinusZero", "-0", 1, 2, "integer `0`"},
         {"TopU64Max", "18446744073709551615", 1, 20, "integer `18446744073709551615`"},
         {"TopBeyondU64", "18446744073709551616", 1, 20, "floating point `1.8446744073709552e19`"},
         {"TopI64Min", "-9223372036854775808", 1, 20, "integer `-9223372036854775808`"},
         {"TopBelowI64", "-9223372036854775809", 1, 20, "floating point `-9.223372036854776e18`"},
         {"TopFloat", "1.5", 1, 3, "floating point `1.5`"},
         {"TopIntegralFloat", "1.0", 1, 3, "floating point `1.0`"},
         {"TopExponentInteger", "1E2", 1, 3, "floating point `100.0`"},
         {"TopMinusZeroFloat", "-0.0", 1, 4, "floating point `-0.0`"},
         {"TopLargeFloat", "1e300", 1, 5, "floating point `1e300`"},
         {"TopTwentyDigits", "100000000000000000000", 1, 21, "floating point `1e20`"},
         {"TopSmallFloat", "0.00001", 1, 7, "floating point `1e-5`"},
         {"TopFractionFloat", "0.0001", 1, 6, "floating point `0.0001`"},
         {"TopUnderflow", "-1e-400", 1, 7, "floating point `-0.0`"},
         {"TopSixteenDigits", "1234567890123456.0", 1, 18, "floating point `1234567890123456.0`"},
         {"TopTenPowSixteen", "1e16", 1, 4, "floating point `1e16`"},
         {"TopFifteenDigits", "123456789012345.6", 1, 17, "floating point `123456789012345.6`"},
     }},
    {"invalid type: {}, expected a string",
     {
         {"PathInteger", R"({"path": 5})", 1, 10, "integer `5`"},
         {"PathTrue", R"({"path":true})", 1, 12, "boolean `true`"},
         {"PathNull", R"({"path":null})", 1, 12, "null"},
         {"PathArray", R"({"path":[1]})", 1, 8, "sequence"},
         {"PathObject", R"({"path": {}})", 1, 9, "map"},
         {"ArgFloat", R"({"arg":1.5})", 1, 10, "floating point `1.5`"},
         {"SecondElementInteger", R"(["/x",5])", 1, 7, "integer `5`"},
         {"FirstElementInteger", "[1]", 1, 2, "integer `1`"},
         {"ArgsElementNull", R"({"path":"/x","args":["a",null]})", 1, 29, "null"},
         {"ArgsElementFalse", R"(["/x","a",["-d",false]])", 1, 21, "boolean `false`"},
         {"MultiLine", "{\n  \"path\": \"/x\",\n  \"args\": [\n    \"-d\",\n    5\n  ]\n}", 5, 5,
          "integer `5`"},
         {"CrLf", "{\r\n\"path\":5}", 2, 8, "integer `5`"},
         {"ColumnCountsBytes", "{\"\xC3\xA9\":5,\"path\":5}", 1, 16, "integer `5`"},
     }},
    {"invalid type: {}, expected a sequence",
     {
         {"ArgsString", R"({"args":"x"})", 1, 11, R"(string "x")"},
         {"ArgsStringEscaped", R"({"args":"a\u0001\n\u0000\u007f\u0085\u00e9"})", 1, 43,
          "string \"a\\u{1}\\n\\0\\u{7f}\\u{85}\xC3\xA9\""},
         {"ArgsInteger", R"({"args":5})", 1, 9, "integer `5`"},
         {"ArgsObject", R"({"args":{}})", 1, 8, "map"},
         {"ArgsTrue", R"({"args":true})", 1, 12, "boolean `true`"},
         {"ThirdElementInteger", R"(["/x","a",5])", 1, 11, "integer `5`"},
     }},
};

// A row of the table with its whole message, place included.
struct ErrorCase {
    const char* name;
    std::string_view body;
    // Owned rather than viewed, because it is put together at run time from the message text, the
    // shown value and the place.
    std::string message;
};

std::vector<ErrorCase> error_cases() {
    std::vector<ErrorCase> cases;
    for (const Message& m : kMessages) {
        for (const Body& b : m.bodies) {
            // A fresh copy for each body: the text is shared by all rows of the message, and the
            // string is changed below and then moved away.
            std::string message(m.text);
            if (const auto shown = message.find("{}"); shown != std::string::npos)
                message.replace(shown, 2, b.shown);
            // Added to all messages alike, so a row cannot leave out its place.
            message += " at line " + std::to_string(b.line) + " column " + std::to_string(b.column);
            // The values follow the order of ErrorCase's members. Name and body are both text, so
            // swapping them could go unnoticed by a reader; keep the two orders in step.
            cases.push_back({b.name, b.text, std::move(message)});
        }
    }
    return cases;
}

using test_support::case_name;

// The decoder returns a variant that holds either the record or the message as a string, and
// get_if gives null when it is the record.
std::string decode_error(std::string_view body) {
    auto result = decode_start_body(body);
    if (auto* message = std::get_if<std::string>(&result)) return *message;
    // Cannot equal an expected message, since those all end in a place. A body that decodes by
    // mistake thus fails the comparison and shows why.
    return "<decoded>";
}

// For bodies that must decode. It returns a value, so the ASSERT macros, which return nothing,
// cannot be used in it. It records a failure and hands back an empty record instead, and the
// calling test runs on to its own comparisons.
StartParams decode_ok(std::string_view body) {
    auto result = decode_start_body(body);
    if (auto* message = std::get_if<std::string>(&result)) {
        ADD_FAILURE() << "body " << body << " gave " << *message;
        return {};
    }
    // The move picks the overload of std::get that yields an rvalue, so the strings and the args
    // are moved out of the local result instead of copied.
    return std::get<StartParams>(std::move(result));
}

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of ErrorCase.
// Without it a failing case would be printed as a dump of the struct's bytes.
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

// Holds no state; it only ties the parameter type to the suite.
class StartBodyErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(StartBodyErrors, Message) {
    // Compares the whole string, so wording, shown value and place are checked together.
    EXPECT_EQ(decode_error(GetParam().body), GetParam().message);
}

// gtest accepts only letters, digits and underscores in the names the last argument returns, and
// stops the program when two cases of a suite share one. ValuesIn copies the cases, so the
// temporary vector need not outlive this line.
INSTANTIATE_TEST_SUITE_P(StartBody, StartBodyErrors, testing::ValuesIn(error_cases()),
                         case_name<ErrorCase>);

using Args = std::vector<std::string>;

// Builds an expected record from just the members a row cares about. The defaults are what the
// decoder must give for members left out: an empty arg, and args that are absent. Absent is not
// the same as empty: params("/x") differs from params("/x", "", Args{}).
StartParams params(std::string path, std::string arg = "",
                   std::optional<Args> args = std::nullopt) {
    return StartParams{std::move(path), std::move(arg), std::move(args)};
}

// A body that must decode, and the record it gives.
struct DecodeCase {
    const char* name;
    std::string_view body;
    // Built with params(). A string that contains a NUL needs the s suffix, as in "a\0b"s, which
    // has three characters; without it the string would end after the "a".
    StartParams expected;
};

const DecodeCase kDecoded[] = {
    {"ObjectWithPathOnly", R"({"path":"/x"})", params("/x")},
    {"NullArgsIsAbsent", R"({"path":"/x","args":null})", params("/x")},
    {"EmptyArgsIsPresent", R"({"path":"/x","args":[]})", params("/x", "", Args{})},
    {"AllMembersInAnyOrder", R"({"arg":"a","args":["-d","v","-f","w"],"path":"/x"})",
     params("/x", "a", Args{"-d", "v", "-f", "w"})},
    // The array forms, and the object form of the fullest one.
    {"ArrayPath", R"(["/x"])", params("/x")},
    {"ArrayPathArg", R"(["/x","a"])", params("/x", "a")},
    {"ArrayNullArgs", R"(["/x","a",null])", params("/x", "a")},
    {"ArrayArgs", R"(["/x","a",["-d","v"]])", params("/x", "a", Args{"-d", "v"})},
    {"ObjectFormOfArrayArgs", R"({"path":"/x","arg":"a","args":["-d","v"]})",
     params("/x", "a", Args{"-d", "v"})},
    {"ArrayEmptyArgs", R"(["/x","a",[]])", params("/x", "a", Args{})},
    {"WhitespaceInObject", " \t\r\n{ \"path\" :\n\"/x\" , \"args\" : [ \"a\" , \"b\" ] }\r\n ",
     params("/x", "", Args{"a", "b"})},
    {"WhitespaceInArray", "\n[ \"/x\" ,\t\"a\" , null ]\n", params("/x", "a")},
    {"SkipsNestedMember", R"({"path":"/x","extra":{"a":[1,2,{"b":null}]}})", params("/x")},
    {"SkipsMembersOfAnyShape",
     R"({"x":[true,false,null,-1.5e+3,0,0.25E-2,"s\"\u12ab",{"k":{}},[]],)"
     R"("x":1,"path":"/x","Path":5,"ARGS":{}})",
     params("/x")},
    // Lone surrogates, invalid UTF-8 (also in nested names) and huge numbers are only syntax.
    {"SkippedMembersAreNotDecoded",
     "{\"path\":\"/x\",\"x\":[\"\\uD800\",\"\\uDC00x\",\"\xFF\",{\"\xC3\":1e400}]}", params("/x")},
    {"Escapes", R"({"path":"/x","arg":"a\"\\\/\b\f\n\r\t"})", params("/x", "a\"\\/\b\f\n\r\t")},
    {"UnicodeEscapes", R"({"path":"\u00e9\u4E2D\ud83d\ude00\uDBFF\uDFFF"})",
     params("\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF")},
    {"NulCharacterThroughEscape", R"({"path":"a\u0000b","args":["\u0000"]})",
     params("a\0b"s, "", Args{"\0"s})},
    {"RawUtf8AndEscapedNames",
     "{\"p\\u0061th\":\"/caf\xC3\xA9\",\"\\u0061rg\":\"\xF0\x9F\x98\x80\"}",
     params("/caf\xC3\xA9", "\xF0\x9F\x98\x80")},
    {"RepeatedSkippedMembers", R"({"x":1,"path":"/x","x":2,"x":{}})", params("/x")},
    {"EmptyStrings", R"({"path":"","arg":"","args":[""]})", params("", "", Args{""})},
};

void PrintTo(const DecodeCase& c, std::ostream* os) {
    *os << c.name;
}

class StartBodyDecode : public testing::TestWithParam<DecodeCase> {};

// Compares member by member, so a failure names the one that differs. A member added to the record
// needs a line of its own here.
TEST_P(StartBodyDecode, Record) {
    const StartParams got = decode_ok(GetParam().body);
    const StartParams& want = GetParam().expected;
    EXPECT_EQ(got.path, want.path);
    EXPECT_EQ(got.arg, want.arg);
    // Compares optionals, so absent args and an empty list are unequal. This is what tells
    // NullArgsIsAbsent from EmptyArgsIsPresent.
    EXPECT_EQ(got.args, want.args);
}

INSTANTIATE_TEST_SUITE_P(StartBody, StartBodyDecode, testing::ValuesIn(kDecoded),
                         case_name<DecodeCase>);

// A decoder that called itself for each bracket would need a stack frame for each level. Even at
// 16 bytes a frame, a million levels take 16 MB, twice the 8 MB that is a common stack limit.
TEST(StartBodyDeep, MillionOpenBracketsInSkippedMember) {
    constexpr std::size_t kDepth = 1'000'000;
    std::string body = R"({"x":)" + std::string(kDepth, '[');
    // The body has no line feed, so the column is simply its size: 5 bytes of prefix and 1,000,000
    // brackets give 1000005.
    EXPECT_EQ(decode_error(body),
              "EOF while parsing a list at line 1 column " + std::to_string(body.size()));
    // After the comma the innermost array must have another element, so the same early end is now
    // a missing value instead of an unclosed list, two bytes further on at column 1000007.
    body += "1,";
    EXPECT_EQ(decode_error(body),
              "EOF while parsing a value at line 1 column " + std::to_string(body.size()));
}

// The way back out: each level must also be closed without recursion. The path comes before the
// deep member here and after it in the mixed test, so the record is checked on both sides of a
// long skip.
TEST(StartBodyDeep, MillionBalancedBracketsAccepted) {
    constexpr std::size_t kDepth = 1'000'000;
    const std::string body = R"({"path":"/x","x":)" + std::string(kDepth, '[') + "\"s\"" +
                             std::string(kDepth, ']') + "}";
    EXPECT_EQ(decode_ok(body), params("/x"));
}

// With two kinds of bracket, a count of open levels is not enough: the decoder has to remember the
// kind of each level to know which closer and which separator rules apply on the way out.
TEST(StartBodyDeep, MixedDeepNestingAccepted) {
    constexpr std::size_t kDepth = 300'000;
    std::string body = R"({"x":)";
    // Levels 0, 3, 6 and so on are objects and the rest arrays, which makes 100,000 objects and
    // 200,000 arrays. The 0 in "[0," puts each nested value after a comma, not first in its array.
    for (std::size_t i = 0; i < kDepth; ++i) body += (i % 3 == 0) ? R"({"k":)" : "[0,";
    body += "null";
    // Closes from the innermost level outwards, with the same test on i as the opening loop; the
    // two must stay alike or the body is no longer balanced. The condition compares before it
    // decrements, so the body still runs for i = 0 and the unsigned counter does not wrap within
    // it.
    for (std::size_t i = kDepth; i-- > 0;) body += (i % 3 == 0) ? "}" : "]";
    body += R"(,"path":"/x"})";
    EXPECT_EQ(decode_ok(body), params("/x"));
}

// Of the 1000 arrays 999 are closed, so the final brace meets the outermost one still open. The
// message must ask for "]" although the innermost value was an object and the array itself is a
// member of one.
TEST(StartBodyDeep, MismatchedCloseDeepDown) {
    std::string body = R"({"x":)" + std::string(1000, '[') + "{}" + std::string(999, ']') + "}";
    // The stray brace is the last byte, so the size is its column: 5 + 1000 + 2 + 999 + 1 = 2007.
    EXPECT_EQ(decode_error(body),
              "expected `,` or `]` at line 1 column " + std::to_string(body.size()));
}

}  // namespace
}  // namespace service::codec
