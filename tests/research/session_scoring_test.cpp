/*
 * Checks how session records are sorted into conditions, which of them count towards a score, and
 * what score_sessions derives from those that do. The records are built in memory, without a
 * store: session() makes the record, ranked() fills its result, and pointers() lends the finished
 * list to score_sessions. Each case changes a few fields of an otherwise complete record, so an
 * expectation turns on mode, simulation flag, status, target, metadata or ranking order.
 */
#include "research/session_scoring.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavrin {
namespace {

// The defaults give a complete session with no result and no revealed target, so a call states
// only what its case depends on.
Json session(const std::string& mode, bool simulated, Json result = nullptr, Json target = nullptr,
             Json metadata = Json::object(), const std::string& status = "complete") {
    return Json{{"id", "s"},         {"participant_id", "P001"}, {"mode", mode},   {"simulated", simulated},
                {"status", status},  {"metadata", metadata},     {"result", result}, {"target", target}};
}

// All words get the same probability, so only a word's place in the array can set its rank. A null
// prediction stands for an abstention.
Json ranked(const Json& prediction, const std::vector<std::string>& words) {
    Json ranking = Json::array();
    for (const auto& word : words) ranking.push_back({{"word", word}, {"probability", 0.1}});
    return {{"prediction", prediction}, {"ranking", ranking}, {"trials", 12}};
}

// The pointers refer to the caller's vector, which must outlive them and must not grow while they
// are in use.
std::vector<const Json*> pointers(const std::vector<Json>& sessions) {
    std::vector<const Json*> result;
    for (const Json& s : sessions) result.push_back(&s);
    return result;
}

TEST(SessionScoringTest, ConditionsKeepSimulatedDataApart) {
    struct Case {
        Json record;
        std::vector<SessionCondition> kept;
    };
    using C = SessionCondition;
    const std::vector<Case> cases = {
        {session("evaluation", false), {C::RealEvaluation, C::All}},
        {session("blind", false), {C::RealBlind, C::All}},
        {session("calibration", false), {C::RealLabelled, C::All}},
        {session("semantic_gradient", false), {C::RealLabelled, C::All}},
        {session("recognition", false), {C::RealLabelled, C::All}},
        {session("evaluation", true), {C::Simulated, C::All}},
        {session("blind", true), {C::Simulated, C::All}},
        {session("free", false), {C::All}},
    };
    // Each record is tried against each condition, so landing in one condition too many fails just
    // as missing one does. A free session belongs to All alone.
    for (const Case& c : cases) {
        for (int index = 0; index < SESSION_CONDITION_COUNT; ++index) {
            const auto condition = static_cast<C>(index);
            const bool expected = std::find(c.kept.begin(), c.kept.end(), condition) != c.kept.end();
            EXPECT_EQ(in_condition(c.record, condition), expected) << c.record.dump() << " condition " << index;
        }
    }
}

TEST(SessionScoringTest, OnlyCompleteRevealedRealModesThatAreNotFixturesAreScored) {
    const Json result = ranked("tiger", {"tiger"});
    EXPECT_TRUE(is_scored(session("blind", false, result, "tiger")));
    EXPECT_TRUE(is_scored(session("evaluation", true, result, "tiger")));  // the condition separates simulation
    EXPECT_FALSE(is_scored(session("blind", false, result, nullptr)));     // never revealed
    EXPECT_FALSE(is_scored(session("calibration", false, result, "tiger")));
    EXPECT_FALSE(is_scored(session("blind", false, result, "tiger", Json::object(), "aborted")));
    EXPECT_FALSE(is_scored(session("blind", false, result, "tiger", {{"test_fixture", true}})));
}

TEST(SessionScoringTest, TwoBlindSessionsOneCorrectGiveTheWilsonInterval) {
    const Json metadata = {{"candidate_count", 20000}};
    const std::vector<Json> sessions = {
        session("blind", false, ranked("tiger", {"tiger", "lion"}), "tiger", metadata),
        // An abstention leading its ranking with the target is still a Top-1 miss.
        session("blind", false, ranked(nullptr, {"otter", "seal", "whale", "heron", "crane", "mink"}), "otter",
                metadata),
        session("blind", false, ranked("lion", {"lion"}), "tiger", {{"candidate_count", 20000}, {"test_fixture", true}}),
        session("calibration", false, ranked("x", {"x"}), "x", metadata),
    };
    const auto summary = score_sessions(pointers(sessions));
    ASSERT_TRUE(summary);
    // Only the first two sessions count, as the third is a fixture and the fourth is calibration.
    // One prediction of two is right, but both rankings hold their target, so top5 is 2 / 2.
    EXPECT_EQ(summary->sessions, 2);
    EXPECT_EQ(summary->correct, 1);
    EXPECT_DOUBLE_EQ(summary->top5, 1.0);
    ASSERT_TRUE(summary->chance);
    EXPECT_DOUBLE_EQ(*summary->chance, 1.0 / 20000);
    // With z = 1.96, n = 2 and p = 0.5 the centre is 0.5 and the half-width 1.96 / 2.92 * 0.604 =
    // 0.4055.
    EXPECT_NEAR(summary->interval[0], 0.0945, 0.0005);
    EXPECT_NEAR(summary->interval[1], 0.9055, 0.0005);
}

TEST(SessionScoringTest, TargetBeyondTheFifthWordIsNotInTopFive) {
    const std::vector<Json> sessions = {
        session("evaluation", false, ranked("a", {"a", "b", "c", "d", "e", "f"}), "f")};
    EXPECT_DOUBLE_EQ(score_sessions(pointers(sessions))->top5, 0.0);
    EXPECT_FALSE(score_sessions({}));
}

TEST(SessionScoringTest, MissingOrNonPositiveCandidateCountGivesNoChance) {
    for (const Json& metadata : {Json::object(), Json{{"candidate_count", 0}}, Json{{"candidate_count", -3}},
                                 Json{{"candidate_count", "20000"}}, Json{{"candidate_count", nullptr}}}) {
        // The baseline reads metadata alone: this session has neither result nor target and would
        // not be scored.
        EXPECT_FALSE(chance_baseline(session("blind", false, nullptr, nullptr, metadata))) << metadata.dump();
        // A scored session with an unusable count still yields a summary; just its chance is
        // empty.
        const std::vector<Json> sessions = {session("blind", false, ranked("a", {"a"}), "a", metadata)};
        EXPECT_FALSE(score_sessions(pointers(sessions))->chance) << metadata.dump();
    }
    EXPECT_DOUBLE_EQ(*chance_baseline(session("blind", false, nullptr, nullptr, {{"candidate_count", 4}})), 0.25);
}

}  // namespace
}  // namespace tavrin
