#pragma once

#include "contracts/probe.hpp"
#include "core/json.hpp"
#include "core/random.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tavrin {

// One accepted confirmation trial: its response projected on the direction frozen with the
// finalists.
struct FieldConfirmationRow {
    int round = 0;  // 0-based
    std::string word;
    double projection = 0.0;
    double quality = 0.0;
};

// What the confirmation is judged against, fixed when the finalists are frozen (the round limits
// after the budget cap).
struct FieldConfirmationRules {
    std::vector<std::string> finalists;
    std::vector<std::string> controls;
    int min_rounds = 3;
    int looks = 1;
    double per_look_alpha = 0.05;
    std::uint64_t null_seed = 0;  // a fresh generator per scoring keeps the null reproducible
};

inline constexpr int kConfirmationNullDraws = 2000;

// Scores the rounds 0..rounds_finished; a round counts only when every frozen word has a row.
// The winner must be a finalist, beat the within-round label-shuffling null at the per-look
// level and win most complete rounds.
Json score_field_confirmation(const std::vector<FieldConfirmationRow>& rows, int rounds_finished,
                              const FieldConfirmationRules& rules);

// The result when no design was ever frozen.
Json unreached_field_confirmation();

// Finalists then controls in a random order; the word shown last never opens the round.
std::vector<std::string> confirmation_round_order(const std::vector<std::string>& words, Random& rng,
                                                  const std::string& last_shown);

// The sentence people read: percentages to one decimal for the reached value, none for the target.
std::string field_status_text(bool sufficient, double reached, double target, const std::vector<std::string>& failed_checks);

}  // namespace tavrin
