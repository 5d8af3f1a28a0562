// The output reader's line rules, from buffers: line ends, the last line, UTF-8, and lines split
// across the chunks that reads return.
#include "hub/output_reader.hpp"

#include <gtest/gtest.h>

#include "hub_test_support.hpp"

namespace service::hub {
namespace {

struct SplitCase {
    const char* name;
    std::vector<std::string> chunks;  // what successive reads return
    std::vector<std::string> lines;   // every line split off, in order
    bool stops = false;               // the last chunk holds a line that is not UTF-8
    std::optional<std::string> last = std::nullopt;  // at end of stream, unless reading stopped
    std::size_t keep = 1'000'000;                    // the most lines a chunk hands on
};

void PrintTo(const SplitCase& c, std::ostream* out) {
    *out << c.name;
}

class OutputReaderLines : public ::testing::TestWithParam<SplitCase> {};

TEST_P(OutputReaderLines, FollowTheLineRulesChunkByChunk) {
    const SplitCase& c = GetParam();
    PartialLine partial;
    std::vector<std::string_view> views;
    std::vector<std::string> lines;
    bool stopped = false;
    for (std::size_t i = 0; i < c.chunks.size() && !stopped; ++i) {
        stopped = !split_lines(c.chunks[i], partial, views, c.keep);
        ASSERT_TRUE(!stopped || i + 1 == c.chunks.size()) << "stopped at chunk " << i;
        lines.insert(lines.end(), views.begin(), views.end());
    }
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(stopped, c.stops);
    if (!stopped) {
        EXPECT_EQ(last_line(partial), c.last);
    }
}

// "1\n2\n...": `count` numbered lines.
std::string numbered_lines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i) text += std::to_string(i) + "\n";
    return text;
}

// "1", "2", ... up to `last`, or from `first`.
std::vector<std::string> numbers(int last, int first = 1) {
    std::vector<std::string> lines;
    for (int i = first; i <= last; ++i) lines.push_back(std::to_string(i));
    return lines;
}

// `text` as reads of `size` bytes would return it.
std::vector<std::string> in_chunks(const std::string& text, std::size_t size) {
    std::vector<std::string> chunks;
    for (std::size_t at = 0; at < text.size(); at += size) chunks.push_back(text.substr(at, size));
    return chunks;
}

std::string repeated(const std::string& line, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += line;
    return text;
}

const std::string kLong(5000, 'x');
const std::string kMebibyte(1 << 20, 'y');

INSTANTIATE_TEST_SUITE_P(
    Rules, OutputReaderLines,
    ::testing::Values(
        SplitCase{"CrLfAndLf", {"crlf\r\nlf\n"}, {"crlf", "lf"}},
        SplitCase{"OnlyOneCrRemoved", {"one\r\r\n"}, {"one\r"}},
        SplitCase{"LoneCrIsNoLineEnd", {"a\rb\n"}, {"a\rb"}},
        SplitCase{"EmptyLines", {"\n\r\n"}, {"", ""}},
        SplitCase{"BlanksKept", {" a\tb  \n"}, {" a\tb  "}}, SplitCase{"NothingAtAll", {}, {}},
        SplitCase{"LastLineWithoutLf", {"a\nlast"}, {"a"}, false, "last"},
        SplitCase{"LastLineWithoutLfKeepsCr", {"last\r"}, {}, false, "last\r"},
        SplitCase{"Utf8",
                  {"\xe4\xb8\xad\xe6\x96\x87 \xe2\x9c\x93\n"},
                  {"\xe4\xb8\xad\xe6\x96\x87 \xe2\x9c\x93"}},
        SplitCase{"InvalidUtf8EndsReading", {"ok\nbad \xc3\x28\nlost\n"}, {"ok"}, true},
        SplitCase{"InvalidUtf8InTheFirstLine", {"\xff\nlost\n"}, {}, true},
        SplitCase{"InvalidUtf8AfterValidUtf8", {"\xc3\xa9\nbad \xff\nlost\n"}, {"\xc3\xa9"}, true},
        SplitCase{"TruncatedUtf8AtEndIsDropped", {"ok\nbad \xe2\x82"}, {"ok"}, false, {}},
        SplitCase{"LineAcrossChunks", {"ab", "cd", "e\nf\n"}, {"abcde", "f"}},
        SplitCase{"LfAloneEndsThePendingLine", {"abc", "\n", "d\n"}, {"abc", "d"}},
        SplitCase{"CrLfAcrossChunks", {"a\r", "\nb\n"}, {"a", "b"}},
        SplitCase{
            "Utf8AcrossChunks", {"\xe4\xb8", "\xad\xe6\x96\x87\n"}, {"\xe4\xb8\xad\xe6\x96\x87"}},
        SplitCase{"InvalidUtf8InALineAcrossChunks", {"ok\nba", "d \xc3\x28\nlost\n"}, {"ok"}, true},
        SplitCase{"LastLineAcrossChunks", {"a\nla", "st"}, {"a"}, false, "last"},
        SplitCase{"ThreeThousandShortLinesInOneRead", {numbered_lines(3000)}, numbers(3000)},
        SplitCase{"LongLinesAcrossReads", in_chunks(repeated(kLong + "\n", 100), 8192),
                  std::vector<std::string>(100, kLong)},
        SplitCase{"OneLineOfOneMebibyte", in_chunks(kMebibyte + "\n", 8192), {kMebibyte}},
        // A read hands on only the lines the ring would keep, yet checks them all.
        SplitCase{"OnlyTheLastLinesOfARead",
                  {numbered_lines(3000)},
                  numbers(3000, 2901),
                  false,
                  std::nullopt,
                  100},
        SplitCase{"KeptLinesEndBeforeAnInvalidOne",
                  {"1\n2\n3\n4\n\xff\n5\n"},
                  {"3", "4"},
                  true,
                  std::nullopt,
                  2},
        SplitCase{"AnInvalidLineAmongDroppedOnesStillEndsReading",
                  {"1\n\xff\n2\n3\n4\n"},
                  {"1"},
                  true,
                  std::nullopt,
                  2}),
    hub_test::case_name<SplitCase>);

}  // namespace
}  // namespace service::hub
