#pragma once

#include "core/json.hpp"
#include "research/session_scoring.hpp"

#include <QString>

#include <array>
#include <cstdint>
#include <vector>

namespace tavrin::ui {

// Where a session's signal came from, as every view names it: "SIMULATED", "VIDEO FILE" (a
// camera session run on a video file) or "CAMERA".
QString session_source(const Json& session);

// One row of the session table: participant, mode, source, probes, result, created (UTC minutes).
// `trials` are the trials the session recorded: a stopped session has no result but still shows
// how far it got.
std::vector<Json> session_row(const Json& session, std::int64_t trials);

// The condition selector's item text for `condition` holding `count` sessions: "SIMULATED DATA (2)".
QString condition_item(SessionCondition condition, std::int64_t count);

// Sessions per condition, in selector order; the last (all sessions) counts every session.
using ConditionCounts = std::array<std::int64_t, SESSION_CONDITION_COUNT>;
ConditionCounts condition_counts(const Json& sessions);

// The first single condition (not "All") that lists `session`.
SessionCondition condition_of(const Json& session);

// Where the sessions are when the chosen condition holds none ("No real evaluation sessions yet ·
// 2 sessions under SIMULATED DATA"); empty when it holds some or the store holds none.
QString empty_condition_text(SessionCondition condition, const ConditionCounts& counts);

// The dashboard's accuracy line for the kept sessions of a condition.
QString dashboard_metrics_text(SessionCondition condition, const std::vector<const Json*>& kept);

// The `entropy` of every "trial" event of a ledger, in event order; NaN where a trial has none.
std::vector<double> trial_entropies(const Json& events);

// The payloads of the "trial" events of a ledger, in event order.
Json trial_payloads(const Json& events);

}  // namespace tavrin::ui
