#pragma once

#include "core/json.hpp"

#include <QString>

#include <vector>

namespace tavrin::ui {

// How two re-decodings of one session are shown side by side.

// "14:02 · field · stored windows" and the like, from a re-decoding record.
QString redecoding_label(const Json& record);

// One row per stored trial: trial, probe text, then the leading word and the target's rank of
// the left and of the right run ("—" where a run has no value).
std::vector<std::vector<Json>> comparison_rows(const Json& left, const Json& right);

// The target's rank after every trial; NaN where the session revealed no target or the run has
// no rank.
std::vector<double> target_ranks(const Json& record);

// One line on how a run ended: its prediction or abstention, and where it would have committed.
QString outcome_text(const Json& record);

}  // namespace tavrin::ui
