#pragma once

#include "core/json.hpp"

#include <string>
#include <vector>

namespace tavrin {

class ResearchStore;

// The tidy trial table: one row per presented attempt of a session ("trial" and "trial_rejected"
// events, in ledger order), the same columns for every session so that tables of many sessions
// concatenate. Cells are scalars (text, number, boolean or null for empty); no cell is a list.
const std::vector<std::string>& trial_table_columns();

// Rows of one session, cells in column order. For camera sessions each stored response window is
// encoded again (trial-response encoder, no idle scale) into its response and nuisance values.
std::vector<std::vector<Json>> session_trial_rows(const ResearchStore& store, const std::string& session_id);

}  // namespace tavrin
