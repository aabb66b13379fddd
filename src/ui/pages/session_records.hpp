#pragma once

#include "core/json.hpp"
#include "research/session_scoring.hpp"

#include <QString>

#include <vector>

namespace tavrin::ui {

// Where a session's signal came from, as every view names it: "SIMULATED", "VIDEO FILE" (a
// camera session run on a video file) or "CAMERA".
QString session_source(const Json& session);

// One row of the session table: participant, mode, source, probes, result, created (UTC minutes).
std::vector<Json> session_row(const Json& session);

// The dashboard's accuracy line for the kept sessions of a condition.
QString dashboard_metrics_text(SessionCondition condition, const std::vector<const Json*>& kept);

// The `entropy` of every "trial" event of a ledger, in event order; NaN where a trial has none.
std::vector<double> trial_entropies(const Json& events);

// The payloads of the "trial" events of a ledger, in event order.
Json trial_payloads(const Json& events);

}  // namespace tavrin::ui
