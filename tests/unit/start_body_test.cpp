// The start-body decoder: every decode message with its place, the accepted forms, and
// nesting far deeper than any stack.
#include "service/hub/start_body.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace service::hub {
namespace {

using namespace std::string_view_literals;

// A body and the decode message it must give.
struct ErrorCase {
    const char* name;
    std::string_view body;
    std::string_view message;
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

std::string decode_error(std::string_view body) {
    auto result = decode_start_body(body);
    if (auto* message = std::get_if<std::string>(&result)) return *message;
    return "<decoded>";
}

StartParams decode_ok(std::string_view body) {
    auto result = decode_start_body(body);
    if (auto* message = std::get_if<std::string>(&result)) {
        ADD_FAILURE() << "body " << body << " gave " << *message;
        return {};
    }
    return std::get<StartParams>(std::move(result));
}

const ErrorCase kErrors[] = {
    // Bodies and the replies clients rely on.
    {"Empty", "", "EOF while parsing a value at line 1 column 0"},
    {"EmptyObject", "{}", "missing field `path` at line 1 column 2"},
    {"EmptyArray", "[]",
     "invalid length 0, expected struct StartParams with 3 elements at line 1 column 2"},
    {"TopInteger", "5",
     "invalid type: integer `5`, expected struct StartParams at line 1 column 1"},
    {"PathInteger", R"({"path": 5})",
     "invalid type: integer `5`, expected a string at line 1 column 10"},
    {"DuplicatePath", R"({"path":"/x","path":"/y"})", "duplicate field `path` at line 1 column 19"},
    {"TrailingX", R"({"path":"/x"} x)", "trailing characters at line 1 column 15"},
    {"ByteOrderMark", "\xEF\xBB\xBF{\"path\":\"/x\"}", "expected value at line 1 column 1"},
    {"NameCase", R"({"Path":"/x"})", "missing field `path` at line 1 column 13"},

    // EOF while parsing a value / list / object / string.
    {"WhitespaceOnly", " \n\t ", "EOF while parsing a value at line 2 column 2"},
    {"EofAfterColon", R"({"path":)", "EOF while parsing a value at line 1 column 8"},
    {"EofAfterArrayComma", R"(["/x",)", "EOF while parsing a value at line 1 column 6"},
    {"EofAfterThirdComma", R"(["/x","a",null, )", "EOF while parsing a value at line 1 column 16"},
    {"EofAfterArgsComma", R"({"path":"/x","args":["a",)",
     "EOF while parsing a value at line 1 column 25"},
    {"EofAfterSkippedColon", R"({"x":)", "EOF while parsing a value at line 1 column 5"},
    {"EofAfterSkippedComma", R"({"x":[1,)", "EOF while parsing a value at line 1 column 8"},
    {"EofInArray", "[", "EOF while parsing a list at line 1 column 1"},
    {"EofAfterElement", R"(["/x")", "EOF while parsing a list at line 1 column 5"},
    {"EofInArgs", R"({"path":"/x","args":[)", "EOF while parsing a list at line 1 column 21"},
    {"EofInSkippedArray", "{\"x\":[1\n", "EOF while parsing a list at line 2 column 0"},
    {"EofInObject", "{", "EOF while parsing an object at line 1 column 1"},
    {"EofAfterName", R"({"path")", "EOF while parsing an object at line 1 column 7"},
    {"EofAfterMember", R"({"path":"/x")", "EOF while parsing an object at line 1 column 12"},
    {"EofAfterMemberComma", R"({"path":"/x",)", "EOF while parsing an object at line 1 column 13"},
    {"EofInSkippedObject", R"({"x":{)", "EOF while parsing an object at line 1 column 6"},
    {"EofAfterSkippedName", R"({"x":{"a")", "EOF while parsing an object at line 1 column 9"},
    {"EofAfterSkippedMember", R"({"x":{"a":1,)", "EOF while parsing an object at line 1 column 12"},
    {"EofInString", R"({"path":"/x)", "EOF while parsing a string at line 1 column 11"},
    {"EofInName", R"({"pa)", "EOF while parsing a string at line 1 column 4"},
    {"EofAfterBackslash", R"({"path":"\)", "EOF while parsing a string at line 1 column 10"},
    {"EofInHexEscape", R"({"path":"\u12)", "EOF while parsing a string at line 1 column 13"},
    {"EofAfterLeadingSurrogate", R"({"path":"\uD800)",
     "EOF while parsing a string at line 1 column 15"},
    {"EofInSkippedString", R"({"x":"ab)", "EOF while parsing a string at line 1 column 8"},

    // expected `:`, `,` or `]`, `,` or `}`.
    {"NoColon", R"({"path" "/x"})", "expected `:` at line 1 column 9"},
    {"NoColonSkipped", R"({"x":{"a" 1}})", "expected `:` at line 1 column 11"},
    {"NoCommaInArray", R"(["/x" "a"])", "expected `,` or `]` at line 1 column 7"},
    {"NoCommaInArgs", R"({"path":"/x","args":["a" "b"]})",
     "expected `,` or `]` at line 1 column 26"},
    {"NoCommaInSkippedArray", R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
    {"JunkAfterThirdElement", R"(["/x","a",null x])", "expected `,` or `]` at line 1 column 16"},
    {"NoCommaInObject", R"({"path":"/x" "arg":"a"})", "expected `,` or `}` at line 1 column 14"},
    {"NoCommaAfterSkipped", R"({"x":1 2})", "expected `,` or `}` at line 1 column 8"},
    {"NoCommaInSkippedObject", R"({"x":{"a":1 "b":2}})", "expected `,` or `}` at line 1 column 13"},
    {"NumberThenJunk", R"({"x":1.5.3})", "expected `,` or `}` at line 1 column 9"},

    // expected ident.
    {"TruncatedTopTrue", "tru", "expected ident at line 1 column 3"},
    {"TruncatedTopNull", "nul", "expected ident at line 1 column 3"},
    {"BadNull", R"({"path":nul})", "expected ident at line 1 column 12"},
    {"BadArgsNull", R"({"args":nulx})", "expected ident at line 1 column 12"},
    {"BadSkippedFalse", R"({"x":fals})", "expected ident at line 1 column 10"},
    {"BadSkippedTrue", R"({"x":t})", "expected ident at line 1 column 7"},
    {"CapitalTrue", R"({"path":True})", "expected value at line 1 column 9"},

    // expected value.
    {"NoValue", R"({"path":})", "expected value at line 1 column 9"},
    {"NoSkippedValue", R"({"x":]})", "expected value at line 1 column 6"},
    {"ArrayStartsWithComma", "[,]", "expected value at line 1 column 2"},
    {"ArgsStartWithComma", R"({"args":[,]})", "expected value at line 1 column 10"},
    {"SkippedArrayStartsWithComma", R"({"x":[,1]})", "expected value at line 1 column 7"},
    {"SkippedArrayCommaBrace", R"({"x":[1,})", "expected value at line 1 column 9"},
    {"TopClosingBrace", "}", "expected value at line 1 column 1"},
    {"SingleQuotes", "['/x']", "expected value at line 1 column 2"},
    {"PlusNumber", R"({"path":+1})", "expected value at line 1 column 9"},

    // invalid escape.
    {"UnknownEscape", R"({"path":"\x"})", "invalid escape at line 1 column 11"},
    {"BadHexDigit", R"({"path":"\u12G4"})", "invalid escape at line 1 column 14"},
    {"UnknownEscapeSkipped", R"({"x":"\q"})", "invalid escape at line 1 column 8"},
    {"BadHexSkipped", R"({"x":"\uZZZZ"})", "invalid escape at line 1 column 9"},
    {"BadHexInTrailingSurrogate", R"({"path":"\uD800\uDC0x"})",
     "invalid escape at line 1 column 21"},

    // invalid number.
    {"LeadingZero", R"({"path":01})", "invalid number at line 1 column 10"},
    {"LoneMinus", "-", "invalid number at line 1 column 1"},
    {"MinusThenBrace", R"({"path":-})", "invalid number at line 1 column 10"},
    {"DotAtEnd", "1.", "invalid number at line 1 column 2"},
    {"DotThenLetter", R"({"path":1.x})", "invalid number at line 1 column 11"},
    {"ExponentAtEnd", "1e", "invalid number at line 1 column 2"},
    {"ExponentSignAtEnd", "1e+", "invalid number at line 1 column 3"},
    {"LeadingZeroSkipped", R"({"x":01})", "invalid number at line 1 column 7"},
    {"MinusLetterSkipped", R"({"x":-a})", "invalid number at line 1 column 7"},
    {"DotSkipped", R"({"x":1.})", "invalid number at line 1 column 8"},
    {"ExponentSkipped", R"({"x":1E})", "invalid number at line 1 column 8"},

    // number out of range (only where a number is converted).
    {"PathHugeExponent", R"({"path":1e400})", "number out of range at line 1 column 13"},
    {"TopNegativeHuge", "-1e400", "number out of range at line 1 column 6"},
    {"ArgsHuge", R"({"args":1234567890e300})", "number out of range at line 1 column 22"},
    {"PathHugeExponentDigits", R"(["/x",1e99999999999999999999])",
     "number out of range at line 1 column 28"},

    // invalid unicode code point: placed after the closing quote.
    {"BadUtf8InPath", "{\"path\":\"\xFF\"}", "invalid unicode code point at line 1 column 11"},
    {"BadUtf8InName", "{\"\xC3\":1}", "invalid unicode code point at line 1 column 4"},
    {"EncodedSurrogate", "[\"\xED\xA0\x80\"]", "invalid unicode code point at line 1 column 6"},
    {"Overlong", "{\"arg\":\"\xC0\xAF\"}", "invalid unicode code point at line 1 column 11"},
    {"BadUtf8TopString", "\"\xFF\"", "invalid unicode code point at line 1 column 3"},
    {"BadUtf8InArgs", "{\"args\":[\"a\xE2\x82\"]}",
     "invalid unicode code point at line 1 column 14"},

    // control characters.
    {"RawTab", "{\"path\":\"a\tb\"}",
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
    {"RawLineFeed", "{\"path\":\"a\nb\"}",
     "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
    {"RawNul", "{\"path\":\"a\0b\"}"sv,
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
    {"RawControlSkipped", "{\"x\":\"\x01\"}",
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 7"},
    {"RawControlInSkippedName", "{\"x\":{\"\x1F\":1}}",
     "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},

    // key must be a string.
    {"NumberKey", "{1:2}", "key must be a string at line 1 column 2"},
    {"NumberKeyAfterComma", R"({"path":"/x",1:2})", "key must be a string at line 1 column 14"},
    {"NumberKeySkipped", R"({"x":{1:2}})", "key must be a string at line 1 column 7"},
    {"LeadingComma", "{,}", "key must be a string at line 1 column 2"},
    {"ObjectCommaBracket", R"({"path":"/x",])", "key must be a string at line 1 column 14"},

    // surrogates.
    {"LoneTrailing", R"({"path":"\uDC00"})",
     "lone leading surrogate in hex escape at line 1 column 15"},
    {"LeadingThenNonTrailing", R"({"path":"\uD800\u0041"})",
     "lone leading surrogate in hex escape at line 1 column 21"},
    {"LeadingThenLeading", R"({"arg":"\uDBFF\uDBFF"})",
     "lone leading surrogate in hex escape at line 1 column 20"},
    {"LoneTrailingTopString", R"("\uDFFF")",
     "lone leading surrogate in hex escape at line 1 column 7"},
    {"LoneTrailingInName", R"({"\uDC00":1})",
     "lone leading surrogate in hex escape at line 1 column 8"},
    {"LeadingThenText", R"({"path":"\uD800x"})",
     "unexpected end of hex escape at line 1 column 16"},
    {"LeadingThenOtherEscape", R"({"path":"\uD800\n"})",
     "unexpected end of hex escape at line 1 column 17"},
    {"LeadingThenQuote", R"({"path":"\uD800"})",
     "unexpected end of hex escape at line 1 column 16"},

    // trailing comma.
    {"ArrayTrailingComma", R"(["/x",])", "trailing comma at line 1 column 7"},
    {"ObjectTrailingComma", R"({"path":"/x",})", "trailing comma at line 1 column 14"},
    {"SkippedArrayTrailingComma", R"({"x":[1,]})", "trailing comma at line 1 column 9"},
    {"SkippedArrayTrailingCommaSpace", R"({"x":[1, ]})", "trailing comma at line 1 column 10"},
    {"SkippedObjectTrailingComma", R"({"x":{"a":1,}})", "trailing comma at line 1 column 13"},
    {"ArgsTrailingComma", R"({"args":["a",]})", "trailing comma at line 1 column 14"},
    {"FourthElementTrailingComma", R"(["/x","a",null,])", "trailing comma at line 1 column 16"},

    // trailing characters.
    {"SecondBrace", R"({"path":"/x"}})", "trailing characters at line 1 column 14"},
    {"FourthElement", R"(["/x","a",null,"d"])", "trailing characters at line 1 column 16"},
    {"FourthElementNumber", R"(["/x","a",["-d","v"], 5)",
     "trailing characters at line 1 column 23"},
    {"AfterArrayForm", "[\"/x\"]\n ]", "trailing characters at line 2 column 2"},

    // missing field, duplicate field, invalid length.
    {"OnlyArg", R"({"arg":"a"})", "missing field `path` at line 1 column 11"},
    {"MissingOnSecondLine", "{\n}", "missing field `path` at line 2 column 1"},
    {"DuplicateArg", R"({"path":"/x","arg":"a","arg":"b"})",
     "duplicate field `arg` at line 1 column 28"},
    {"DuplicateArgs", R"({"args":null,"args":[]})", "duplicate field `args` at line 1 column 19"},
    {"DuplicateEscapedName", R"({"path":"/x","p\u0061th":"/y"})",
     "duplicate field `path` at line 1 column 24"},
    {"DuplicateBeforeValue", R"({"path":"/x","path":)",
     "duplicate field `path` at line 1 column 19"},
    {"DuplicateBeforeColon", R"({"path":"/x","path" 5x)",
     "duplicate field `path` at line 1 column 19"},
    {"EmptyArraySpaced", " [ ] ",
     "invalid length 0, expected struct StartParams with 3 elements at line 1 column 4"},

    // invalid type at the top level, with the renderings of unexpected values.
    {"TopString", R"("a\"b\\c")",
     "invalid type: string \"a\\\"b\\\\c\", expected struct StartParams at line 1 column 9"},
    {"TopTrue", "true",
     "invalid type: boolean `true`, expected struct StartParams at line 1 column 4"},
    {"TopFalse", " false ",
     "invalid type: boolean `false`, expected struct StartParams at line 1 column 6"},
    {"TopNull", "null", "invalid type: null, expected struct StartParams at line 1 column 4"},
    {"TopNegative", "-5",
     "invalid type: integer `-5`, expected struct StartParams at line 1 column 2"},
    {"TopMinusZero", "-0",
     "invalid type: integer `0`, expected struct StartParams at line 1 column 2"},
    {"TopU64Max", "18446744073709551615",
     "invalid type: integer `18446744073709551615`, expected struct StartParams at line 1 column "
     "20"},
    {"TopBeyondU64", "18446744073709551616",
     "invalid type: floating point `1.8446744073709552e19`, expected struct StartParams at line 1 "
     "column 20"},
    {"TopI64Min", "-9223372036854775808",
     "invalid type: integer `-9223372036854775808`, expected struct StartParams at line 1 column "
     "20"},
    {"TopBelowI64", "-9223372036854775809",
     "invalid type: floating point `-9.223372036854776e18`, expected struct StartParams at line 1 "
     "column 20"},
    {"TopFloat", "1.5",
     "invalid type: floating point `1.5`, expected struct StartParams at line 1 column 3"},
    {"TopIntegralFloat", "1.0",
     "invalid type: floating point `1.0`, expected struct StartParams at line 1 column 3"},
    {"TopExponentInteger", "1E2",
     "invalid type: floating point `100.0`, expected struct StartParams at line 1 column 3"},
    {"TopMinusZeroFloat", "-0.0",
     "invalid type: floating point `-0.0`, expected struct StartParams at line 1 column 4"},
    {"TopLargeFloat", "1e300",
     "invalid type: floating point `1e300`, expected struct StartParams at line 1 column 5"},
    {"TopTwentyDigits", "100000000000000000000",
     "invalid type: floating point `1e20`, expected struct StartParams at line 1 column 21"},
    {"TopSmallFloat", "0.00001",
     "invalid type: floating point `1e-5`, expected struct StartParams at line 1 column 7"},
    {"TopFractionFloat", "0.0001",
     "invalid type: floating point `0.0001`, expected struct StartParams at line 1 column 6"},
    {"TopUnderflow", "-1e-400",
     "invalid type: floating point `-0.0`, expected struct StartParams at line 1 column 7"},
    {"TopSixteenDigits", "1234567890123456.0",
     "invalid type: floating point `1234567890123456.0`, expected struct StartParams at line 1 "
     "column 18"},
    {"TopTenPowSixteen", "1e16",
     "invalid type: floating point `1e16`, expected struct StartParams at line 1 column 4"},
    {"TopFifteenDigits", "123456789012345.6",
     "invalid type: floating point `123456789012345.6`, expected struct StartParams at line 1 "
     "column 17"},

    // invalid type: expected a string.
    {"PathTrue", R"({"path":true})",
     "invalid type: boolean `true`, expected a string at line 1 column 12"},
    {"PathNull", R"({"path":null})", "invalid type: null, expected a string at line 1 column 12"},
    {"PathArray", R"({"path":[1]})",
     "invalid type: sequence, expected a string at line 1 column 8"},
    {"PathObject", R"({"path": {}})", "invalid type: map, expected a string at line 1 column 9"},
    {"ArgFloat", R"({"arg":1.5})",
     "invalid type: floating point `1.5`, expected a string at line 1 column 10"},
    {"SecondElementInteger", R"(["/x",5])",
     "invalid type: integer `5`, expected a string at line 1 column 7"},
    {"FirstElementInteger", "[1]",
     "invalid type: integer `1`, expected a string at line 1 column 2"},
    {"ArgsElementNull", R"({"path":"/x","args":["a",null]})",
     "invalid type: null, expected a string at line 1 column 29"},
    {"ArgsElementFalse", R"(["/x","a",["-d",false]])",
     "invalid type: boolean `false`, expected a string at line 1 column 21"},
    {"MultiLine", "{\n  \"path\": \"/x\",\n  \"args\": [\n    \"-d\",\n    5\n  ]\n}",
     "invalid type: integer `5`, expected a string at line 5 column 5"},
    {"CrLf", "{\r\n\"path\":5}", "invalid type: integer `5`, expected a string at line 2 column 8"},
    {"ColumnCountsBytes", "{\"\xC3\xA9\":5,\"path\":5}",
     "invalid type: integer `5`, expected a string at line 1 column 16"},

    // invalid type: expected a sequence.
    {"ArgsString", R"({"args":"x"})",
     "invalid type: string \"x\", expected a sequence at line 1 column 11"},
    {"ArgsStringEscaped", R"({"args":"a\u0001\n\u0000\u007f\u0085\u00e9"})",
     "invalid type: string \"a\\u{1}\\n\\0\\u{7f}\\u{85}\xC3\xA9\", expected a sequence at line 1 "
     "column 43"},
    {"ArgsInteger", R"({"args":5})",
     "invalid type: integer `5`, expected a sequence at line 1 column 9"},
    {"ArgsObject", R"({"args":{}})", "invalid type: map, expected a sequence at line 1 column 8"},
    {"ArgsTrue", R"({"args":true})",
     "invalid type: boolean `true`, expected a sequence at line 1 column 12"},
    {"ThirdElementInteger", R"(["/x","a",5])",
     "invalid type: integer `5`, expected a sequence at line 1 column 11"},
};

class StartBodyErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(StartBodyErrors, Message) {
    const ErrorCase& c = GetParam();
    EXPECT_EQ(decode_error(c.body), c.message);
}

INSTANTIATE_TEST_SUITE_P(StartBody, StartBodyErrors, testing::ValuesIn(kErrors),
                         [](const testing::TestParamInfo<ErrorCase>& case_info) {
                             return std::string(case_info.param.name);
                         });

StartParams params(std::string path, std::string arg = "",
                   std::optional<std::vector<std::string>> args = std::nullopt) {
    return StartParams{std::move(path), std::move(arg), std::move(args)};
}

TEST(StartBodyDecode, ObjectWithPathOnly) {
    EXPECT_EQ(decode_ok(R"({"path":"/x"})"), params("/x"));
}

TEST(StartBodyDecode, NullArgsIsAbsent) {
    EXPECT_EQ(decode_ok(R"({"path":"/x","args":null})"), params("/x"));
}

TEST(StartBodyDecode, EmptyArgsIsPresent) {
    EXPECT_EQ(decode_ok(R"({"path":"/x","args":[]})"),
              params("/x", "", std::vector<std::string>{}));
}

TEST(StartBodyDecode, AllMembersInAnyOrder) {
    EXPECT_EQ(decode_ok(R"({"arg":"a","args":["-d","v","-f","w"],"path":"/x"})"),
              params("/x", "a", std::vector<std::string>{"-d", "v", "-f", "w"}));
}

TEST(StartBodyDecode, ArrayForms) {
    EXPECT_EQ(decode_ok(R"(["/x"])"), params("/x"));
    EXPECT_EQ(decode_ok(R"(["/x","a"])"), params("/x", "a"));
    EXPECT_EQ(decode_ok(R"(["/x","a",null])"), params("/x", "a"));
    EXPECT_EQ(decode_ok(R"(["/x","a",["-d","v"]])"),
              decode_ok(R"({"path":"/x","arg":"a","args":["-d","v"]})"));
    EXPECT_EQ(decode_ok(R"(["/x","a",[]])"), params("/x", "a", std::vector<std::string>{}));
}

TEST(StartBodyDecode, WhitespaceEverywhere) {
    EXPECT_EQ(decode_ok(" \t\r\n{ \"path\" :\n\"/x\" , \"args\" : [ \"a\" , \"b\" ] }\r\n "),
              params("/x", "", std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(decode_ok("\n[ \"/x\" ,\t\"a\" , null ]\n"), params("/x", "a"));
}

TEST(StartBodyDecode, SkipsOtherMembersOfAnyShape) {
    EXPECT_EQ(decode_ok(R"({"path":"/x","extra":{"a":[1,2,{"b":null}]}})"), params("/x"));
    EXPECT_EQ(decode_ok(R"({"x":[true,false,null,-1.5e+3,0,0.25E-2,"s\"\u12ab",{"k":{}},[]],)"
                        R"("x":1,"path":"/x","Path":5,"ARGS":{}})"),
              params("/x"));
}

TEST(StartBodyDecode, SkippedMembersAreNotDecoded) {
    // Lone surrogates, invalid UTF-8 (also in nested names) and huge numbers are only syntax.
    EXPECT_EQ(
        decode_ok("{\"path\":\"/x\",\"x\":[\"\\uD800\",\"\\uDC00x\",\"\xFF\",{\"\xC3\":1e400}]}"),
        params("/x"));
}

TEST(StartBodyDecode, Escapes) {
    EXPECT_EQ(decode_ok(R"({"path":"/x","arg":"a\"\\\/\b\f\n\r\t"})"),
              params("/x", "a\"\\/\b\f\n\r\t"));
    EXPECT_EQ(decode_ok(R"({"path":"\u00e9\u4E2D\ud83d\ude00\uDBFF\uDFFF"})"),
              params("\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"));
}

TEST(StartBodyDecode, NulCharacterThroughEscape) {
    const StartParams p = decode_ok(R"({"path":"a\u0000b","args":["\u0000"]})");
    EXPECT_EQ(p.path, std::string("a\0b", 3));
    ASSERT_TRUE(p.args.has_value());
    EXPECT_EQ(p.args->at(0), std::string(1, '\0'));
}

TEST(StartBodyDecode, RawUtf8AndEscapedNames) {
    EXPECT_EQ(decode_ok("{\"p\\u0061th\":\"/caf\xC3\xA9\",\"\\u0061rg\":\"\xF0\x9F\x98\x80\"}"),
              params("/caf\xC3\xA9", "\xF0\x9F\x98\x80"));
}

TEST(StartBodyDecode, RepeatedSkippedMembers) {
    EXPECT_EQ(decode_ok(R"({"x":1,"path":"/x","x":2,"x":{}})"), params("/x"));
}

TEST(StartBodyDecode, EmptyStrings) {
    EXPECT_EQ(decode_ok(R"({"path":"","arg":"","args":[""]})"),
              params("", "", std::vector<std::string>{""}));
}

TEST(StartBodyDeep, MillionOpenBracketsInSkippedMember) {
    constexpr std::size_t kDepth = 1'000'000;
    std::string body = R"({"x":)" + std::string(kDepth, '[');
    EXPECT_EQ(decode_error(body),
              "EOF while parsing a list at line 1 column " + std::to_string(body.size()));
    body += "1,";
    EXPECT_EQ(decode_error(body),
              "EOF while parsing a value at line 1 column " + std::to_string(body.size()));
}

TEST(StartBodyDeep, MillionBalancedBracketsAccepted) {
    constexpr std::size_t kDepth = 1'000'000;
    const std::string body = R"({"path":"/x","x":)" + std::string(kDepth, '[') + "\"s\"" +
                             std::string(kDepth, ']') + "}";
    EXPECT_EQ(decode_ok(body), params("/x"));
}

TEST(StartBodyDeep, MixedDeepNestingAccepted) {
    constexpr std::size_t kDepth = 300'000;
    std::string body = R"({"x":)";
    for (std::size_t i = 0; i < kDepth; ++i) body += (i % 3 == 0) ? R"({"k":)" : "[0,";
    body += "null";
    for (std::size_t i = kDepth; i-- > 0;) body += (i % 3 == 0) ? "}" : "]";
    body += R"(,"path":"/x"})";
    EXPECT_EQ(decode_ok(body), params("/x"));
}

TEST(StartBodyDeep, MismatchedCloseDeepDown) {
    std::string body = R"({"x":)" + std::string(1000, '[') + "{}" + std::string(999, ']') + "}";
    EXPECT_EQ(decode_error(body),
              "expected `,` or `]` at line 1 column " + std::to_string(body.size()));
}

}  // namespace
}  // namespace service::hub
