// The route table: segment matching, combining and ranking rejections, and where each request
// ends up.
#include "service/hub/routes.hpp"

#include <gtest/gtest.h>

namespace service::hub {
namespace {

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
    for (const auto& c : cases) EXPECT_EQ(segment_matches(c.path, c.word), c.matches) << c.path;
}

KnownRejection known(RejectionKind kind) {
    return {kind, "d"};
}

TEST(Rejection, NoMatchVanishesWhenCombined) {
    const Rejection r =
        Rejection::combine(Rejection{}, known(RejectionKind::unsupported_media_type));
    EXPECT_EQ(r.rank().status(), 415u);
    EXPECT_TRUE(Rejection::combine(Rejection{}, Rejection{}).is_no_match());
    const http::Reply reply = Rejection{}.reply();
    EXPECT_EQ(reply.status, 404u);
    EXPECT_TRUE(reply.content_type.empty());
    EXPECT_TRUE(reply.body.empty());
}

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
        const Rejection r = Rejection::combine(known(c.later), known(c.earlier));
        EXPECT_EQ(r.rank().kind, c.winner);
    }
}

TEST(Rejection, RanksNestedPairs) {
    using K = RejectionKind;
    Rejection r = known(K::method_not_allowed);
    r = Rejection::combine(known(K::body_deserialize_error), std::move(r));
    r = Rejection::combine(Rejection{}, std::move(r));
    r = Rejection::combine(known(K::method_not_allowed), std::move(r));
    const http::Reply reply = r.reply();
    EXPECT_EQ(reply.status, 400u);
    EXPECT_EQ(reply.content_type, "text/plain; charset=utf-8");
    EXPECT_EQ(reply.body, "Request body deserialize error: d");
}

struct DispatchCase {
    const char* method;
    const char* path;
    std::optional<std::string_view> content_type;
    Dispatch::Kind kind;
    Route route;      // when accepted or needing the body
    unsigned status;  // when rejected
};

class DispatchTable : public testing::TestWithParam<DispatchCase> {};

TEST_P(DispatchTable, EndsWhereTheTableSays) {
    const DispatchCase& c = GetParam();
    http::RequestHead head;
    head.method = c.method;
    head.path = c.path;
    head.content_type = c.content_type;
    const Dispatch d = dispatch(head);
    ASSERT_EQ(d.kind, c.kind);
    if (d.kind == Dispatch::Kind::rejected) {
        EXPECT_EQ(d.rejection.reply().status, c.status);
    } else {
        EXPECT_EQ(d.route, c.route);
    }
}

using K = Dispatch::Kind;
INSTANTIATE_TEST_SUITE_P(
    Requests, DispatchTable,
    testing::Values(
        DispatchCase{"GET", "/ping", {}, K::accepted, Route::ping, 0},
        DispatchCase{"GET", "/ping/x/y", {}, K::accepted, Route::ping, 0},
        DispatchCase{"GET", "/logs/", {}, K::accepted, Route::logs, 0},
        DispatchCase{"POST", "/stop", {}, K::accepted, Route::stop, 0},
        DispatchCase{"POST", "/start", {}, K::needs_body, Route::start, 0},
        DispatchCase{"POST", "/start/extra", {"application/json"}, K::needs_body, Route::start, 0},
        DispatchCase{"POST", "/start", {"text/plain"}, K::rejected, Route::ping, 415},
        DispatchCase{"GET", "/nothing", {}, K::rejected, Route::ping, 405},
        DispatchCase{"GET", "/", {}, K::rejected, Route::ping, 405},
        DispatchCase{"GET", "/PING", {}, K::rejected, Route::ping, 405},
        DispatchCase{"HEAD", "/ping", {}, K::rejected, Route::ping, 405},
        DispatchCase{"DELETE", "/ping", {}, K::rejected, Route::ping, 405},
        DispatchCase{"POST", "/ping", {}, K::rejected, Route::ping, 405},
        DispatchCase{"POST", "/logs", {}, K::rejected, Route::ping, 405},
        DispatchCase{"GET", "/start", {}, K::rejected, Route::ping, 405},
        DispatchCase{"GET", "/stop", {}, K::rejected, Route::ping, 405},
        DispatchCase{"get", "/ping", {}, K::rejected, Route::ping, 405}));

TEST(Dispatch, StartBodyVerdictsRankAboveTheOtherRoutes) {
    http::RequestHead head;
    head.method = "POST";
    head.path = "/start";
    const BodyVerdict verdicts[] = {
        KnownRejection{RejectionKind::body_deserialize_error, "m"},
        KnownRejection{RejectionKind::body_read_error, "r"},
        KnownRejection{RejectionKind::body_too_large, {}},
    };
    const std::string bodies[] = {"Request body deserialize error: m", "Request body read error: r",
                                  "Request body too large"};
    for (std::size_t i = 0; i < std::size(verdicts); ++i) {
        const Dispatch d = dispatch(head, &verdicts[i]);
        ASSERT_EQ(d.kind, K::rejected);
        EXPECT_EQ(d.rejection.reply().body, bodies[i]);
    }
    const BodyVerdict ok = StartParams{"/x", "", std::nullopt};
    const Dispatch d = dispatch(head, &ok);
    ASSERT_EQ(d.kind, K::accepted);
    EXPECT_EQ(d.params->path, "/x");
}

}  // namespace
}  // namespace service::hub
