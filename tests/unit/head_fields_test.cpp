// The header-field rules both protocols share: which authority a request names, which fields
// count when repeated, and which framings refuse it.
#include "http/head_fields.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace service::http {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;
using O = std::optional<std::string_view>;

// A row's field names vary in case on purpose ("Host", "host", "HOST"), so the table also checks
// that names match whatever their case.
struct Case {
    const char* what;
    unsigned version;
    std::string target;  // HTTP/1's; empty for HTTP/2, whose pseudo-fields are in `fields`
    Fields fields;
    // What finish() must return: a status such as 400 or 501, or nothing when the head is
    // accepted.
    std::optional<unsigned> refusal;
    // Both are compared for refused rows too: two Host fields give 400, yet authority still reads
    // "a". `host` is set only in the row where :authority already supplies the authority.
    O authority, host = std::nullopt;
};

TEST(HeadFields, AuthorityRepeatsAndFraming) {
    const Case cases[] = {
        {"origin-form names Host", 11, "/ping?x", {{"Host", "127.0.0.1"}}, {}, "127.0.0.1"},
        {"absolute-form replaces Host",
         11,
         "http://localhost:47890/ping",
         {{"host", "evil.example"}},
         {},
         "localhost:47890"},
        {"two Host fields", 11, "/ping", {{"host", "a"}, {"HOST", "a"}}, 400, "a"},
        {":authority and host are both judged",
         20,
         "",
         {{":method", "GET"}, {":path", "/ping"}, {":authority", "a"}, {"host", "b"}},
         {},
         "a",
         "b"},
        {"host alone on HTTP/2", 20, "", {{":path", "/ping"}, {"host", "b"}}, {}, "b"},
        {"equal lengths", 11, "/", {{"content-length", "5, 5"}, {"Content-Length", "5"}}, {}, {}},
        {"lengths that differ",
         11,
         "/",
         {{"content-length", "5"}, {"content-length", "6"}},
         400,
         {}},
        {"a length that is no number", 11, "/", {{"content-length", "5x"}}, 400, {}},
        {"chunked", 11, "/", {{"Transfer-Encoding", "Chunked"}}, {}, {}},
        {"codings over two fields",
         11,
         "/",
         {{"transfer-encoding", "gzip"}, {"transfer-encoding", "chunked"}},
         501,
         {}},
        {"no coding", 11, "/", {{"transfer-encoding", " , "}}, 400, {}},
        {"chunked then a field of gzip",
         11,
         "/",
         {{"transfer-encoding", "chunked"}, {"transfer-encoding", "gzip"}},
         400,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new object for each row, since fields add up in it and a repeat would otherwise count
        // against the next row.
        HeadFields fields(c.version);
        // HTTP/2 rows have no request line; their path comes in through the ":path" field instead.
        if (!c.target.empty()) fields.request_line("GET", c.target);
        for (const auto& [name, value] : c.fields) fields.add(name, value);
        // finish() gives its verdict on the whole head, so it runs after the last add() and before
        // head() is read.
        EXPECT_EQ(fields.finish(), c.refusal);
        EXPECT_EQ(fields.head().authority, c.authority);
        EXPECT_EQ(fields.head().host, c.host);
        if (c.target != "/") {
            EXPECT_EQ(fields.head().path, "/ping");
        }
    }
}

TEST(HeadFields, FirstOfRepeatedFieldsCounts) {
    HeadFields fields(11);
    fields.request_line("POST", "/start");
    // The head refers to these, so they outlive it.
    const Fields sent{{"Content-Type", "application/json"}, {"content-type", "text/plain"},
                      {"Origin", "http://127.0.0.1"},       {"origin", "http://evil.example"},
                      {"Expect", "100-Continue"},           {"expect", "nothing"}};
    // The order sent is what is under test: the second of each pair has another value, so taking
    // the last one would fail below.
    for (const auto& [name, value] : sent) fields.add(name, value);
    ASSERT_EQ(fields.finish(), std::nullopt);
    EXPECT_EQ(fields.head().content_type, O("application/json"));
    EXPECT_EQ(fields.head().origin, O("http://127.0.0.1"));
    // The first origin is kept, and this flag is the only sign in the head that another followed.
    EXPECT_TRUE(fields.head().repeated_origin);
    // "100-Continue" matches despite its capital, and the later "nothing" does not cancel it.
    EXPECT_TRUE(fields.expect_continue());
}

TEST(HeadFields, Http10WithTransferEncodingClosesAfterItsReply) {
    for (const unsigned version : {10u, 11u}) {
        HeadFields fields(version);
        fields.request_line("GET", "/ping");
        fields.add("transfer-encoding", "chunked");
        EXPECT_EQ(fields.finish(), std::nullopt);
        // Chunked framing is accepted in both versions; only version 10 must also ask for the
        // connection to close.
        EXPECT_EQ(fields.close_after(), version == 10);
    }
}

}  // namespace
}  // namespace service::http
