/*
 * Judges the confirmation rounds, in which finalists and controls are tested afresh.
 * score_confirmation gets each round's rows in design order from complete_round, has score_round
 * turn them into evidence per word, sums this over the rounds and passes the leading word only if
 * it meets every condition at once. Words are handled by index, finalists first and controls
 * after, so an index below the number of finalists marks a finalist.
 */
#include "inference/verified_confirmation.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <optional>

namespace tavrin {

namespace {

struct RoundScore {
    std::vector<double> centred;  // per word, in design order
    std::vector<double> clipped;
    std::size_t winner = 0;
};

// The round's valid rows by word, when they cover every word exactly once.
std::optional<std::vector<const ConfirmationRow*>> complete_round(const std::vector<std::string>& words,
                                                                  const std::vector<ConfirmationRow>& rows, int round) {
    std::vector<const ConfirmationRow*> by_word(words.size(), nullptr);
    std::size_t seen = 0;
    for (const auto& row : rows) {
        // Invalid rows are passed over, but an unknown word or a second valid row for the same
        // word voids the whole round. The pointers kept here refer into the caller's rows and last
        // only as long as they do.
        if (row.round != round || !row.valid) continue;
        const auto it = std::find(words.begin(), words.end(), row.word);
        if (it == words.end()) return std::nullopt;
        auto& slot = by_word[static_cast<std::size_t>(it - words.begin())];
        if (slot) return std::nullopt;
        slot = &row;
        ++seen;
    }
    if (seen != words.size()) return std::nullopt;
    return by_word;
}

RoundScore score_round(const std::vector<const ConfirmationRow*>& rows, double temperature) {
    RoundScore score;
    std::vector<double> evidence;
    for (const auto* row : rows) {
        // The clamp keeps the log-odds finite: a score of 1.0 becomes 0.99 and gives about 4.6. A
        // score of 0.7 at quality 0.8 and temperature 1 gives 0.847 * 0.8 = 0.68.
        const double s = std::clamp(row->score, 0.01, 0.99);
        score.clipped.push_back(s);
        evidence.push_back(std::log(s / (1.0 - s)) * row->quality * temperature);
    }
    const double mean = std::accumulate(evidence.begin(), evidence.end(), 0.0) / static_cast<double>(evidence.size());
    // Centring makes each round sum to zero, so a round in which every word scores high favours
    // none of them.
    for (const double e : evidence) score.centred.push_back(e - mean);
    score.winner = static_cast<std::size_t>(std::max_element(evidence.begin(), evidence.end()) - evidence.begin());
    return score;
}

}  // namespace

Json unreached_confirmation() {
    return Json{{"passed", false}, {"reason", "Independent confirmation was not reached"}};
}

Json score_confirmation(const ConfirmationDesign& design, const std::vector<ConfirmationRow>& rows, double temperature) {
    std::vector<std::string> words = design.finalists;
    words.insert(words.end(), design.controls.begin(), design.controls.end());

    std::vector<RoundScore> rounds;
    for (int round = 0; round < design.rounds_required; ++round) {
        if (const auto complete = complete_round(words, rows, round)) rounds.push_back(score_round(*complete, temperature));
    }
    if (rounds.empty()) {
        return Json{{"passed", false}, {"complete_rounds", 0}, {"reason", "No complete valid confirmation round"}};
    }

    std::vector<double> accumulated(words.size(), 0.0);
    for (const auto& round : rounds) {
        for (std::size_t w = 0; w < words.size(); ++w) accumulated[w] += round.centred[w];
    }
    std::vector<std::size_t> order(words.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Equal totals keep design order, so a finalist ranks ahead of a control it ties with.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return accumulated[a] > accumulated[b]; });
    const std::size_t winner = order[0];
    const double margin = order.size() > 1 ? accumulated[winner] - accumulated[order[1]] : 0.0;
    int round_wins = 0;
    double score_sum = 0.0;
    Json round_winners = Json::array();
    for (const auto& round : rounds) {
        round_wins += round.winner == winner;
        score_sum += round.clipped[winner];
        round_winners.push_back(words[round.winner]);
    }
    const double mean_score = score_sum / static_cast<double>(rounds.size());
    const int complete = static_cast<int>(rounds.size());
    const bool winner_is_finalist = winner < design.finalists.size();
    // Three required rounds need ceil(2.25) = 3 wins, so the winner must lead every one; with
    // four, three wins are enough. A single word has margin 0 and cannot pass.
    const bool passed = complete == design.rounds_required && winner_is_finalist &&
                        round_wins >= static_cast<int>(std::ceil(0.75 * design.rounds_required)) &&
                        margin >= kConfirmationMargin && mean_score >= 0.6;

    Json scores = Json::object();
    for (const auto w : order) scores[words[w]] = accumulated[w];
    Json result = Json::object();
    result["passed"] = passed;
    result["winner"] = words[winner];
    result["log_evidence_margin"] = margin;
    result["mean_response_score"] = mean_score;
    result["round_wins"] = round_wins;
    result["complete_rounds"] = complete;
    result["required_rounds"] = design.rounds_required;
    result["round_winners"] = round_winners;
    result["scores"] = scores;
    result["reason"] = passed ? "Balanced confirmation passed" : "Fresh recognition responses did not consistently distinguish one finalist";
    result["error_rate_calibrated"] = false;
    return result;
}

}  // namespace tavrin
