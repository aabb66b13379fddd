#pragma once

#include "core/json.hpp"

#include <string>
#include <vector>

namespace tavrin {

// One response to a frozen finalist or control word during the confirmation rounds.
struct ConfirmationRow {
    int round = 0;  // 0-based
    std::string word;
    double score = 0.5;
    double quality = 0.0;  // effective quality
    bool valid = false;
};

struct ConfirmationDesign {
    std::vector<std::string> finalists;
    std::vector<std::string> controls;
    int rounds_required = 3;
};

inline constexpr double kConfirmationMargin = 2.995732273553991;  // ln 20

// Scores the fresh confirmation rounds on their own, apart from the discovery evidence. A round
// counts only when its valid rows cover every frozen word exactly once.
Json score_confirmation(const ConfirmationDesign& design, const std::vector<ConfirmationRow>& rows, double temperature);

// The result when no design was frozen before the search ended.
Json unreached_confirmation();

}  // namespace tavrin
