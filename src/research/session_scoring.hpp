#pragma once

#include "core/json.hpp"
#include "research/metrics.hpp"

#include <optional>
#include <vector>

namespace tavrin {

// The dashboard's strictly separated conditions, in the order of its selector.
enum class SessionCondition { RealEvaluation = 0, RealBlind, RealLabelled, Simulated, All };
inline constexpr int SESSION_CONDITION_COUNT = 5;

// True when a stored session record belongs to the condition.
bool in_condition(const Json& session, SessionCondition condition);

// A complete blind or evaluation session with a recorded target that is not a test fixture.
bool is_scored(const Json& session);

// 1 / the metadata's `candidate_count`; none when the count is missing, not a number or not positive.
std::optional<double> chance_baseline(const Json& session);

// Accuracy of scored sessions against chance. Top-1 compares the locked `prediction` with the
// target, so an abstention is a miss even when its ranking leads with the target.
struct ScoreSummary {
    int sessions = 0;
    int correct = 0;
    double top5 = 0.0;                   // share whose target is among the first five ranking words
    std::optional<double> chance;        // mean chance over the sessions that state their candidate count
    Interval interval{0.0, 0.0};         // 95% Wilson interval of correct out of sessions
};

// The summary of the scored sessions among `sessions`; none when no session is scored.
std::optional<ScoreSummary> score_sessions(const std::vector<const Json*>& sessions);

}  // namespace tavrin
