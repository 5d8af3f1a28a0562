// The route table: segment matching, combining and ranking rejections, and where each request
// ends up.
#include "routes/routes.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace service::routes {
namespace {

// Follows a request from its head to its end. dispatch either accepts the head, holds it for a
// body or rejects it; for a held one, filter_start_body turns the body into a verdict and
// with_body turns that verdict into the final acceptance or rejection. Rejections from several
// routes are combined into one, whose rank picks the reply the client sees. The tests take these
// steps separately, then check whole requests in the dispatch table.
TEST(Segment, MatchesOnlyTheFirstSegmentByteForByte) {
    struct Case {
        std::string_view path, word;
        bool matches;
    } cases[] = {
        {"/ping", "ping", true},  {"/ping/", "ping", true},  {"/ping/x/y", "ping", true},
        {"/PING", "ping", false}, {"/pingx", "ping", false}, {"/", "ping", false},
        {"", "ping", false},      {"//ping", "ping", false}, {"/p%69ng", "ping", false},
        {"*", "ping", false},     {"/start", "start", true}, {"/logs/", "logs", true},
    };
    // The word must fill the whole segment, so /pingx fails although it starts with ping, and
    // /p%69ng fails because escapes are not decoded before comparing.
    for (const auto& c : cases) EXPECT_EQ(segment_matches(c.path, c.word), c.matches) << c.path;
}

// The fixed detail "d" lets a test recognise it at the end of a reply body.
KnownRejection known(RejectionKind kind) {
    return {kind, "d"};
}

TEST(Rejection, NoMatchVanishesWhenCombined) {
    // A default Rejection means no match and is neutral in combine: the 415 on the other side
    // comes out unchanged.
    const Rejection r =
        Rejection::combine(Rejection{}, known(RejectionKind::unsupported_media_type));
    EXPECT_EQ(r.rank().status(), 415u);
    EXPECT_TRUE(Rejection::combine(Rejection{}, Rejection{}).is_no_match());
    const http::Reply reply = Rejection{}.reply();
    EXPECT_EQ(reply.status, 404u);
    EXPECT_TRUE(reply.content_type.empty());
    EXPECT_TRUE(reply.body.empty());
}

// method_not_allowed loses to any other kind here, even to body_deserialize_error, whose 400 is
// numerically below 405. Among the remaining kinds the higher status wins, and on a tie the left
// argument does.
TEST(Rejection, RankPrefersOtherKindsOverMethodAndHigherStatusesOverLower) {
    using K = RejectionKind;
    struct Case {
        K later, earlier, winner;
    } cases[] = {
        {K::method_not_allowed, K::unsupported_media_type, K::unsupported_media_type},
        {K::unsupported_media_type, K::method_not_allowed, K::unsupported_media_type},
        {K::method_not_allowed, K::body_deserialize_error, K::body_deserialize_error},
        {K::body_read_error, K::unsupported_media_type, K::unsupported_media_type},
        {K::unsupported_media_type, K::body_read_error, K::unsupported_media_type},
        {K::body_too_large, K::body_read_error, K::body_too_large},
        // equal statuses: the route tried later wins
        {K::body_read_error, K::body_deserialize_error, K::body_read_error},
        {K::body_deserialize_error, K::body_read_error, K::body_deserialize_error},
    };
    for (const auto& c : cases) {
        // The order of arguments matters only for ties: the later route must stand on the left.
        const Rejection r = Rejection::combine(known(c.later), known(c.earlier));
        EXPECT_EQ(r.rank().kind, c.winner);
    }
}

TEST(Rejection, RanksNestedPairs) {
    using K = RejectionKind;
    // Step by step: 405 alone, then 400 outranks it, then the no match vanishes, then another 405
    // on the left still loses. The reply must therefore be the 400 with its detail, however deep
    // it sits.
    Rejection r = known(K::method_not_allowed);
    r = Rejection::combine(known(K::body_deserialize_error), std::move(r));
    r = Rejection::combine(Rejection{}, std::move(r));
    r = Rejection::combine(known(K::method_not_allowed), std::move(r));
    const http::Reply reply = r.reply();
    EXPECT_EQ(reply.status, 400u);
    EXPECT_EQ(reply.content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(reply.body, "Request body deserialize error: d");
}

// Folds the kinds in the order the table tries its routes; the later route's goes on the left.
TEST(Rejection, RunningWinnerOverSeveralRoutes) {
    using K = RejectionKind;
    struct Case {
        std::vector<K> tried;
        K winner;
    } cases[] = {
        // a later tie beats an earlier winner, whatever lost to that one
        {{K::method_not_allowed, K::body_deserialize_error, K::body_read_error},
         K::body_read_error},
        // a higher status stays ahead of later lower ones and of later 405s
        {{K::body_too_large, K::body_read_error, K::method_not_allowed}, K::body_too_large},
        {{K::unsupported_media_type, K::body_too_large, K::body_deserialize_error},
         K::unsupported_media_type},
        // 405 wins only when nothing else was said
        {{K::method_not_allowed, K::method_not_allowed}, K::method_not_allowed},
    };
    for (const auto& c : cases) {
        // Starts as no match, so the first combine yields the first kind tried. In the first row
        // 405 gives way to the deserialize error, which then loses its tie to the later read
        // error.
        Rejection r;
        for (K kind : c.tried) r = Rejection::combine(known(kind), std::move(r));
        EXPECT_EQ(r.rank().kind, c.winner);
    }
}

// Where a request should end: taken by a route, held by one for its body, or refused with a
// status. The alternatives stand in the order of Dispatch's.
struct Held {};
using Ends = std::variant<Accepted, Held, unsigned>;

// An empty content_type means the header is absent, which differs from a header with an unsuitable
// value: POST /start is held without one but gets 415 for text/plain.
struct DispatchCase {
    const char* method;
    const char* path;
    std::optional<std::string_view> content_type;
    Ends ends;
};

class DispatchTable : public testing::TestWithParam<DispatchCase> {};

TEST_P(DispatchTable, EndsWhereTheTableSays) {
    const DispatchCase& c = GetParam();
    http::RequestHead head;
    head.method = c.method;
    head.path = c.path;
    head.content_type = c.content_type;
    const Dispatch d = dispatch(head);
    // Has to stop the test on a mismatch, since the std::get calls below throw when the variant
    // holds another alternative.
    ASSERT_EQ(d.index(), c.ends.index()) << "0 accepted, 1 needs the body, 2 rejected";
    if (const auto* accepted = std::get_if<Accepted>(&c.ends)) {
        // Compares only which route accepted, not the contents of what it produced.
        EXPECT_EQ(std::get<Accepted>(d).index(), accepted->index()) << "0 ping, 2 stop, 3 logs";
    } else if (std::holds_alternative<Held>(c.ends)) {
        EXPECT_TRUE(std::holds_alternative<NeedsBody>(d));
    } else {
        EXPECT_EQ(std::get<Rejected>(d).rejection.reply().status, std::get<unsigned>(c.ends));
    }
}

// An unknown path such as GET /nothing ends in 405, not 404: a plain 404 needs every route to
// report no match, and a method refusal outranks that. The 415 row shows the start route's own
// complaint winning over 405s. Methods are compared with case, so "get" is refused.
const DispatchCase kDispatchCases[] = {
    {"GET", "/ping", {}, Accepted{Ping{}}},
    {"GET", "/ping/x/y", {}, Accepted{Ping{}}},
    {"GET", "/logs/", {}, Accepted{Logs{}}},
    {"POST", "/stop", {}, Accepted{Stop{}}},
    {"POST", "/start", {}, Held{}},
    {"POST", "/start/extra", {"application/json"}, Held{}},
    {"POST", "/start", {"text/plain"}, 415u},
    {"GET", "/nothing", {}, 405u},
    {"GET", "/", {}, 405u},
    {"GET", "/PING", {}, 405u},
    {"HEAD", "/ping", {}, 405u},
    {"DELETE", "/ping", {}, 405u},
    {"POST", "/ping", {}, 405u},
    {"POST", "/logs", {}, 405u},
    {"GET", "/start", {}, 405u},
    {"GET", "/stop", {}, 405u},
    {"get", "/ping", {}, 405u},
};

// Each row runs as a test of its own, named by its index, so a row inserted in the middle
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Requests, DispatchTable, testing::ValuesIn(kDispatchCases));

// Two of these verdicts have status 400, so ranking by number alone would let another route's 405
// hide them. Comparing reply bodies shows that the body's own rejection came through.
TEST(Dispatch, StartBodyVerdictsRankAboveTheOtherRoutes) {
    http::RequestHead head;
    head.method = "POST";
    head.path = "/start";
    // Dispatches afresh on each call, so each verdict gets its own held request; std::get throws
    // if the head was not held.
    auto held = [&head] { return std::get<NeedsBody>(dispatch(head)); };
    const BodyVerdict verdicts[] = {
        KnownRejection{RejectionKind::body_deserialize_error, "m"},
        KnownRejection{RejectionKind::body_read_error, "r"},
        KnownRejection{RejectionKind::body_too_large, {}},
    };
    // Paired with verdicts by index. The too-large text stands alone, without a colon or detail.
    const std::string bodies[] = {"Request body deserialize error: m", "Request body read error: r",
                                  "Request body too large"};
    for (std::size_t i = 0; i < std::size(verdicts); ++i) {
        const Dispatch d = with_body(held(), verdicts[i]);
        const auto* rejected = std::get_if<Rejected>(&d);
        ASSERT_NE(rejected, nullptr);
        EXPECT_EQ(rejected->rejection.reply().body, bodies[i]);
    }
    const BodyVerdict ok = StartParams{"/x", "", std::nullopt};
    const Dispatch d = with_body(held(), ok);
    const auto* accepted = std::get_if<Accepted>(&d);
    ASSERT_NE(accepted, nullptr);
    const auto* start = std::get_if<Start>(accepted);
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->params.path, "/x");
}

// The start route's body filter: each way a body can arrive ends in the record or in its rejection,
// the decoder's or the transport's description carried as it came.
TEST(FilterStartBody, EndsInTheRecordOrItsRejection) {
    using K = RejectionKind;
    struct Case {
        const char* name;
        http::Body body;
        BodyVerdict expected;
    };
    const Case cases[] = {
        {"decoded", http::BodyBytes{R"({"path":"/x","args":["-d","a"]})"},
         StartParams{"/x", "", std::vector<std::string>{"-d", "a"}}},
        {"refused by the decoder", http::BodyBytes{""},
         KnownRejection{K::body_deserialize_error, "EOF while parsing a value at line 1 column 0"}},
        {"broken in transfer", http::BodyReadError{"connection closed before the end"},
         KnownRejection{K::body_read_error, "connection closed before the end"}},
        {"past the bound", http::BodyTooLarge{}, KnownRejection{K::body_too_large, ""}},
    };
    for (const Case& c : cases) {
        const BodyVerdict verdict = filter_start_body(c.body);
        // Checked first because the std::get calls below need verdict to hold the same alternative
        // as expected.
        ASSERT_EQ(verdict.index(), c.expected.index()) << c.name;
        if (const auto* params = std::get_if<StartParams>(&c.expected)) {
            EXPECT_EQ(std::get<StartParams>(verdict), *params) << c.name;
        } else {
            // Kind and detail are compared separately, so a failure shows which of the two
            // differs.
            const auto& got = std::get<KnownRejection>(verdict);
            const auto& expected = std::get<KnownRejection>(c.expected);
            EXPECT_EQ(got.kind, expected.kind) << c.name;
            EXPECT_EQ(got.detail, expected.detail) << c.name;
        }
    }
}

}  // namespace
}  // namespace service::routes
