// The output reader's entry rules, from buffers: line ends, the last line, UTF-8 repaired, long
// lines cut between characters, and lines split across the chunks that reads return.
#include "hub/output_reader.hpp"

#include <gtest/gtest.h>

#include "codec/utf8.hpp"
#include "support/case_name.hpp"

namespace service::hub {
namespace {

// Every entry `chunks` give, the stream's end included, each batch checked against `keep`.
std::vector<std::string> split(const std::vector<std::string>& chunks, std::size_t keep,
                               std::size_t entry_bytes, EntrySplitter* kept = nullptr) {
    EntrySplitter own(keep, entry_bytes);
    EntrySplitter& splitter = kept ? *kept : own;
    std::vector<std::string> entries;
    const EntrySplitter::Emit emit = [&](std::span<const std::string_view> batch) {
        EXPECT_LE(batch.size(), keep);
        entries.insert(entries.end(), batch.begin(), batch.end());
    };
    for (const std::string& chunk : chunks) splitter.feed(chunk, emit);
    splitter.finish(emit);
    return entries;
}

struct SplitCase {
    const char* name;
    std::vector<std::string> chunks;   // what successive reads return, then the end of stream
    std::vector<std::string> entries;  // every entry handed on, in order
    std::size_t keep = 1'000'000;      // the most entries a chunk hands on
    std::size_t entry_bytes = limits::kLogEntryBytes;
};

void PrintTo(const SplitCase& c, std::ostream* out) {
    *out << c.name;
}

class OutputReaderEntries : public ::testing::TestWithParam<SplitCase> {};

TEST_P(OutputReaderEntries, FollowTheRulesChunkByChunk) {
    const SplitCase& c = GetParam();
    EXPECT_EQ(split(c.chunks, c.keep, c.entry_bytes), c.entries);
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

std::string repeated(const std::string& line, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += line;
    return text;
}

const std::string kLong(5000, 'x');
const std::string kEntry(limits::kLogEntryBytes, 'y');
// U+FFFD, as many times as asked.
std::string fffd(std::size_t times = 1) {
    return repeated(std::string(codec::kReplacement), times);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, OutputReaderEntries,
    ::testing::Values(
        SplitCase{"CrLfAndLf", {"crlf\r\nlf\n"}, {"crlf", "lf"}},
        SplitCase{"OnlyOneCrRemoved", {"one\r\r\n"}, {"one\r"}},
        SplitCase{"LoneCrIsNoLineEnd", {"a\rb\n"}, {"a\rb"}},
        SplitCase{"EmptyLines", {"\n\r\n"}, {"", ""}},
        SplitCase{"EmptyLineAfterALineInProgress", {"a", "\n\n"}, {"a", ""}},
        SplitCase{"BlanksKept", {" a\tb  \n"}, {" a\tb  "}}, SplitCase{"NothingAtAll", {}, {}},
        SplitCase{"LastLineWithoutLf", {"a\nlast"}, {"a", "last"}},
        SplitCase{"LastLineWithoutLfKeepsCr", {"last\r"}, {"last\r"}},
        SplitCase{"Utf8",
                  {"\xe4\xb8\xad\xe6\x96\x87 \xe2\x9c\x93\n"},
                  {"\xe4\xb8\xad\xe6\x96\x87 \xe2\x9c\x93"}},
        SplitCase{"LineAcrossChunks", {"ab", "cd", "e\nf\n"}, {"abcde", "f"}},
        SplitCase{"LfAloneEndsThePendingLine", {"abc", "\n", "d\n"}, {"abc", "d"}},
        SplitCase{"CrLfAcrossChunks", {"a\r", "\nb\n"}, {"a", "b"}},
        SplitCase{
            "Utf8AcrossChunks", {"\xe4\xb8", "\xad\xe6\x96\x87\n"}, {"\xe4\xb8\xad\xe6\x96\x87"}},
        SplitCase{"LastLineAcrossChunks", {"a\nla", "st"}, {"a", "last"}},
        SplitCase{"ThreeThousandShortLinesInOneRead", {numbered_lines(3000)}, numbers(3000)},
        SplitCase{"LongLinesAcrossReads", in_chunks(repeated(kLong + "\n", 100), 8192),
                  std::vector<std::string>(100, kLong)},
        // A read hands on only the entries the ring would keep.
        SplitCase{"OnlyTheLastLinesOfARead", {numbered_lines(3000)}, numbers(3000, 2901), 100},
        SplitCase{"ALineInProgressAmongDroppedOnesIsDropped",
                  {"ab", "cd\n1\n2\n3\n", "x\n"},
                  {"2", "3", "x"},
                  2}),
    test_support::case_name<SplitCase>);

// Each maximal subpart of an ill-formed sequence becomes one U+FFFD, and reading goes on.
INSTANTIATE_TEST_SUITE_P(
    IllFormed, OutputReaderEntries,
    ::testing::Values(
        SplitCase{"Latin1", {"ok\ncaf\xe9\nafter\n"}, {"ok", "caf" + fffd(), "after"}},
        SplitCase{"FirstLine", {"\xff\nnext\n"}, {fffd(), "next"}},
        SplitCase{"BadContinuation", {"bad \xc3\x28\n"}, {"bad " + fffd() + "("}},
        // Unicode's own example of maximal subparts (chapter 3, U+FFFD substitution).
        SplitCase{"UnicodeExample",
                  {"a\xf1\x80\x80\xe1\x80\xc2"
                   "b\x80"
                   "c\x80\xbf"
                   "d\n"},
                  {"a" + fffd(3) + "b" + fffd() + "c" + fffd(2) + "d"}},
        SplitCase{"Overlong", {"\xc0\xaf|\xe0\x80\xaf\n"}, {fffd(2) + "|" + fffd(3)}},
        SplitCase{"Surrogate", {"\xed\xa0\x80\n"}, {fffd(3)}},
        SplitCase{"PastU10FFFF", {"\xf4\x90\x80\x80\n"}, {fffd(4)}},
        SplitCase{"TruncatedBeforeLf", {"\xf0\x9f\x98\n"}, {fffd()}},
        SplitCase{"TruncatedBeforeCrLf", {"x\xe2\x82\r\n"}, {"x" + fffd()}},
        SplitCase{
            "CharacterAcrossThreeChunks", {"x\xf0", "\x9f", "\x98\x80\n"}, {"x\xf0\x9f\x98\x80"}},
        SplitCase{"CutCharacterThenOtherByte", {"\xe2\x82", "x\n"}, {fffd() + "x"}},
        SplitCase{"CutCharacterThenLf", {"\xe2\x82", "\nx\n"}, {fffd(), "x"}},
        SplitCase{"CutCharacterAtTheEnd", {"last\xe2\x82"}, {"last" + fffd()}},
        SplitCase{"AmongDroppedLines", {"1\n\xff\n2\n3\n4\n"}, {"3", "4"}, 2},
        SplitCase{"AmongKeptLines", {"1\n2\n3\n4\n\xff\n5\n"}, {fffd(), "5"}, 2}),
    test_support::case_name<SplitCase>);

// A line longer than an entry (8 bytes here) becomes several, cut between characters.
INSTANTIATE_TEST_SUITE_P(
    LongLines, OutputReaderEntries,
    ::testing::Values(
        SplitCase{"Cut", {"abcdefghijkl\n"}, {"abcdefgh", "ijkl"}, 100, 8},
        SplitCase{"ExactlyOneEntry", {"abcdefgh\r\n"}, {"abcdefgh"}, 100, 8},
        SplitCase{"CrAfterAFullEntryAddsNone", {"abcdefgh", "\r", "\n"}, {"abcdefgh"}, 100, 8},
        SplitCase{"AcrossChunks", {"abcdef", "ghij\n"}, {"abcdefgh", "ij"}, 100, 8},
        SplitCase{"BetweenCharacters",
                  {"aaaaaa\xe2\x82\xac"
                   "b\n"},
                  {"aaaaaa",
                   "\xe2\x82\xac"
                   "b"},
                  100,
                  8},
        SplitCase{"BetweenCharactersAcrossChunks",
                  {"aaaaaa\xe2", "\x82\xac", "b\n"},
                  {"aaaaaa",
                   "\xe2\x82\xac"
                   "b"},
                  100,
                  8},
        SplitCase{
            "ReplacementsCountAsTheyAreStored", {"aaaaaa\xff\xff\n"}, {"aaaaaa", fffd(2)}, 100, 8},
        SplitCase{"WithoutLfUntilTheEnd", {"abcdefghij"}, {"abcdefgh", "ij"}, 100, 8},
        SplitCase{"OneMebibyte", in_chunks(repeated(kEntry, 64) + "\n", 8192),
                  std::vector<std::string>(64, kEntry)}),
    test_support::case_name<SplitCase>);

// Lines of characters of every width, much longer than an entry and read in pieces that cut
// characters: nothing lost or added, every entry whole UTF-8 within the bound.
TEST(OutputReaderLongLines, AreCutBetweenCharactersOfEveryWidth) {
    for (const std::string character : {"a", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"}) {
        const std::string line = repeated(character, 3 * limits::kLogEntryBytes / 2 + 1);
        const auto entries =
            split(in_chunks(line + "\n" + line, 8191), 1000, limits::kLogEntryBytes);
        std::string joined;
        for (const std::string& entry : entries) {
            EXPECT_LE(entry.size(), limits::kLogEntryBytes);
            EXPECT_TRUE(codec::is_utf8(entry));
            joined += entry;
        }
        EXPECT_EQ(joined, line + line) << character.size() << "-byte characters";
    }
}

// A core drawing a progress bar with CR and never LF: what the reader holds stays one entry.
TEST(OutputReaderLongLines, AnEndlessLineHoldsOneEntryAtMost) {
    EntrySplitter splitter;
    const std::string chunk = repeated("\r 42% [=====>    ]", limits::kReaderReadSize / 18);
    std::size_t entries = 0, bytes = 0;
    const EntrySplitter::Emit emit = [&](std::span<const std::string_view> batch) {
        for (std::string_view entry : batch) {
            ASSERT_LE(entry.size(), limits::kLogEntryBytes);
            bytes += entry.size();
            ++entries;
        }
    };
    for (int read = 0; read < 256; ++read) {
        splitter.feed(chunk, emit);
        ASSERT_LE(splitter.held_bytes(), limits::kLogEntryBytes + 64) << "after read " << read;
    }
    splitter.finish(emit);
    EXPECT_EQ(bytes, 256 * chunk.size());
    EXPECT_GE(entries, bytes / limits::kLogEntryBytes);
}

}  // namespace
}  // namespace service::hub
