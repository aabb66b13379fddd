/*
 * Decides whether fresh trials single out one of the frozen finalists again, and words the
 * outcome. Rows are grouped into complete rounds, centred and summed per word, and the largest
 * total is compared with totals from shuffled rounds. Passing needs a finalist as winner, a small
 * enough p-value and enough rounds won individually. Further helpers order the words of a round
 * and phrase the final status for the reader.
 */
#include "inference/field/field_confirmation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>

#include <Eigen/Core>

namespace tavrin {

namespace {

constexpr const char* kIncompleteReason = "Not every frozen alternative produced a usable response in every round";
constexpr const char* kPassedReason = "Frozen alternatives were distinguished again on fresh trials";
constexpr const char* kFailedReason = "Fresh responses did not consistently single out one frozen finalist";

// Index of the largest value, the first on ties.
Eigen::Index first_largest(const Eigen::VectorXd& values) {
    Eigen::Index best = 0;
    for (Eigen::Index i = 1; i < values.size(); ++i) {
        if (values(i) > values(best)) best = i;
    }
    return best;
}

// The round's values in word order, or none when a frozen word has no row in it.
std::optional<Eigen::VectorXd> round_values(const std::vector<FieldConfirmationRow>& rows, int round,
                                            const std::vector<std::string>& words) {
    // The vector starts uninitialised; the check on seen ensures that every slot has been written
    // before it is returned.
    Eigen::VectorXd values(static_cast<Eigen::Index>(words.size()));
    std::vector<bool> seen(words.size(), false);
    for (const auto& row : rows) {
        if (row.round != round) continue;
        // Rows for other words are ignored, and the first row for a word in a round counts while
        // later ones are dropped. The words must be distinct: find stops at the first match, so a
        // repeated word would leave its second slot unseen and make every round incomplete.
        const auto at = std::find(words.begin(), words.end(), row.word);
        if (at == words.end()) continue;
        const auto j = static_cast<std::size_t>(at - words.begin());
        if (seen[j]) continue;
        seen[j] = true;
        values(static_cast<Eigen::Index>(j)) = row.projection;
    }
    if (std::find(seen.begin(), seen.end(), false) != seen.end()) return std::nullopt;
    return values;
}

std::string percent(double fraction, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f%%", decimals, 100.0 * fraction);
    return text;
}

}  // namespace

Json score_field_confirmation(const std::vector<FieldConfirmationRow>& rows, int rounds_finished,
                              const FieldConfirmationRules& rules) {
    // Finalists come before controls. The finalist test below relies on this order, and an exact
    // tie between the two goes to the finalist.
    std::vector<std::string> words = rules.finalists;
    words.insert(words.end(), rules.controls.begin(), rules.controls.end());

    std::vector<Eigen::VectorXd> centred;
    Json round_winners = Json::array();
    std::vector<std::string> winners;
    // Both ends of the range are tried, and a round number without a value for every word is
    // skipped instead of being counted.
    for (int round = 0; round <= rounds_finished && !words.empty(); ++round) {
        const auto values = round_values(rows, round, words);
        if (!values) continue;
        const std::string& winner = words[static_cast<std::size_t>(first_largest(*values))];
        winners.push_back(winner);
        round_winners.push_back(winner);
        // Removing the round's mean takes out the level shared by all words, so the totals show
        // how far each word stands from the others.
        centred.push_back(values->array() - values->mean());
    }
    const int complete = static_cast<int>(centred.size());
    // The zero check also covers an empty word list and a minimum of zero rounds, which would
    // otherwise reach the maximum search with nothing to score. Here "required" is the minimum
    // number of complete rounds; in the scored result it is the number of round wins needed.
    if (complete < rules.min_rounds || complete == 0) {
        return Json{{"passed", false},
                    {"complete_rounds", complete},
                    {"required", rules.min_rounds},
                    {"round_winners", round_winners},
                    {"reason", kIncompleteReason}};
    }

    const auto n = static_cast<Eigen::Index>(words.size());
    Eigen::VectorXd totals = Eigen::VectorXd::Zero(n);
    for (const auto& values : centred) totals += values;
    const Eigen::Index best = first_largest(totals);
    const double observed = totals(best);
    double second = -std::numeric_limits<double>::infinity();
    for (Eigen::Index i = 0; i < n; ++i) {
        if (i != best) second = std::max(second, totals(i));
    }
    double spread = std::sqrt((totals.array() - totals.mean()).square().mean());
    // Equal totals have no spread, and dividing by 1 then gives a margin of 0. Totals of 3, 0 and
    // -3 have a spread of about 2.45 and a margin of about 1.22.
    if (!(spread > 0.0)) spread = 1.0;
    const double margin = n > 1 ? (observed - second) / spread : 0.0;

    // A fresh generator with a fixed seed makes the p-value repeatable for the same rows and
    // rules.
    Random rng(rules.null_seed);
    int exceed = 0;
    Eigen::VectorXd column(n);
    for (int draw = 0; draw < kConfirmationNullDraws; ++draw) {
        column.setZero();
        for (const auto& values : centred) {
            // Each round is shuffled independently, which breaks any link between a word and its
            // values across rounds while keeping the values themselves.
            const auto order = rng.permutation(static_cast<std::size_t>(n));
            for (Eigen::Index j = 0; j < n; ++j) column(j) += values(static_cast<Eigen::Index>(order[static_cast<std::size_t>(j)]));
        }
        // The largest shuffled total is compared, whichever word it falls on, because the observed
        // winner was also picked as the largest. Ties count against the winner, so a single word
        // gets a p-value of 1.
        if (column.maxCoeff() >= observed) ++exceed;
    }
    // Counting the observed arrangement as one of the draws keeps the p-value above zero.
    const double p_value = (exceed + 1.0) / (kConfirmationNullDraws + 1.0);

    const std::string& winner = words[static_cast<std::size_t>(best)];
    const int round_wins = static_cast<int>(std::count(winners.begin(), winners.end(), winner));
    // Four complete rounds need (12 + 4) / 5 = 3 wins, and five also need 3.
    const int required = (3 * complete + 4) / 5;  // ceil(0.6 x complete rounds) in whole numbers
    const bool is_finalist = best < static_cast<Eigen::Index>(rules.finalists.size());
    // A control that wins cannot pass, however small the p-value. The alpha is applied as
    // supplied; the number of looks is reported but not used to adjust it.
    const bool passed = is_finalist && p_value <= rules.per_look_alpha && round_wins >= required;

    Json scores = Json::object();
    for (Eigen::Index i = 0; i < n; ++i) scores[words[static_cast<std::size_t>(i)]] = totals(i);
    return Json{{"passed", passed},
                {"winner", winner},
                {"margin", margin},
                {"p_value", p_value},
                {"per_look_alpha", rules.per_look_alpha},
                {"looks", rules.looks},
                {"permutations", kConfirmationNullDraws},
                {"round_wins", round_wins},
                {"complete_rounds", complete},
                {"required", required},
                {"round_winners", round_winners},
                {"scores", scores},
                {"reason", passed ? kPassedReason : kFailedReason},
                {"error_rate_calibrated", false}};
}

Json unreached_field_confirmation() { return Json{{"passed", false}, {"reason", "Confirmation was never reached"}}; }

std::vector<std::string> confirmation_round_order(const std::vector<std::string>& words, Random& rng,
                                                  const std::string& last_shown) {
    std::vector<std::string> order = words;
    rng.shuffle(order);
    // Moves a repeated first word to the end, so distinct words never show the same one twice in a
    // row across rounds. After B, a shuffle of B, C, A becomes C, A, B. A single word has no
    // alternative and stays.
    if (order.size() > 1 && order.front() == last_shown) std::rotate(order.begin(), order.begin() + 1, order.end());
    return order;
}

std::string field_status_text(bool sufficient, double reached, double target, const std::vector<std::string>& failed_checks) {
    if (sufficient) return "Reported at " + percent(reached, 1) + " confidence (target " + percent(target, 0) + ")";
    std::string text = "Inconclusive - reached " + percent(reached, 1) + " of the " + percent(target, 0) + " asked for";
    std::vector<std::string> others;
    for (const auto& name : failed_checks) {
        // The confidence shortfall is already stated in the opening text, so it is left out of the
        // list of other failures.
        if (name != "confidence") others.push_back(name);
    }
    if (!others.empty()) {
        text += "; also failed: ";
        for (std::size_t i = 0; i < others.size(); ++i) text += (i ? ", " : "") + others[i];
    }
    return text;
}

}  // namespace tavrin
