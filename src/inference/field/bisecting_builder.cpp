/*
 * Builds group probes that split the weighted candidates near a target mass, which is what makes a
 * yes or no answer informative. A greedy search adds letters or anchor words one at a time until
 * the covered weight is close enough or stops getting closer. Letter groups and semantic groups
 * share that search and differ in their coverage matrix and in how the result is written out. A
 * further step collects several such probes without duplicates.
 */
#include "inference/field/bisecting_builder.hpp"

#include "core/text.hpp"

#include "inference/orthographic_tables.hpp"
#include "semantics/semantic_relevance.hpp"
#include "semantics/vocabulary.hpp"

#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <set>

namespace tavrin {

namespace {

// The least gain in closeness that counts, so rounding noise cannot add another option.
constexpr double kImprovement = 1e-9;

}  // namespace

BisectingProbeBuilder::BisectingProbeBuilder(std::shared_ptr<RelationIndex> relations, double target_mass, double tolerance,
                                             int max_letters)
    : relations_(std::move(relations)), target_mass_(target_mass), tolerance_(tolerance), max_letters_(max_letters) {}

// Greedy search for a set of options whose covered weight is near the target. With target 0.5 and
// two options covering separate weights of 0.3 and 0.2, it takes 0.3 first as the closer one, then
// adds 0.2 and stops at 0.5. The weights must follow the row order of the coverage; the mass
// reached is returned through the last parameter.
std::vector<std::size_t> BisectingProbeBuilder::grow(const Eigen::MatrixXd& coverage, const Eigen::VectorXd& weights,
                                                     std::optional<std::size_t> seed, std::size_t limit, bool union_of_maxima,
                                                     double& mass) const {
    // coverage: hot-zone candidates x options, values in [0, 1]; the covered value of a set of
    // options is the per-candidate maximum (for 0/1 letters the same as "any").
    const auto options = static_cast<std::size_t>(coverage.cols());
    Eigen::VectorXd covered = Eigen::VectorXd::Zero(coverage.rows());
    std::vector<bool> used(options, false);
    std::vector<std::size_t> chosen;
    mass = 0.0;
    // A seed is taken whatever its mass, so that different starts can lead to different sets.
    if (seed && *seed < options) {
        chosen.push_back(*seed);
        used[*seed] = true;
        covered = coverage.col(static_cast<Eigen::Index>(*seed));
        mass = weights.dot(covered);
    }
    while (chosen.size() < limit && chosen.size() < options) {
        // Mass with each option added, for all options at once.
        Eigen::VectorXd with(static_cast<Eigen::Index>(options));
        // For graded coverage an option adds only what exceeds the present maximum: 0.7 over 0.4
        // adds 0.3 of the weight. The product in the other branch would give 0.7 x 0.6 = 0.42, so
        // it is right only for values of 0 and 1.
        if (union_of_maxima) {
            with = ((coverage.colwise() - covered).cwiseMax(0.0)).transpose() * weights;
        } else {
            with = coverage.transpose() * (weights.array() * (1.0 - covered.array())).matrix();
        }
        // Until this line the vector holds gains; with the present mass added it holds totals that
        // compare directly with the target.
        with.array() += mass;
        std::optional<std::size_t> best;
        double best_closeness = 0.0;
        for (std::size_t o = 0; o < options; ++o) {
            if (used[o]) continue;
            const double closeness = std::abs(with(static_cast<Eigen::Index>(o)) - target_mass_);
            // The strict comparison keeps the lowest index on a tie, so the choice does not depend
            // on chance.
            if (!best || closeness < best_closeness) {
                best = o;
                best_closeness = closeness;
            }
        }
        if (!best) break;
        // The first option is taken even if it is far off; each later one must bring the mass
        // closer. At 0.45 with a target of 0.5, a best total of 0.6 ends the search, because it
        // would miss by 0.1 instead of 0.05.
        if (!chosen.empty() && !(best_closeness < std::abs(mass - target_mass_) - kImprovement)) break;
        chosen.push_back(*best);
        used[*best] = true;
        covered = covered.cwiseMax(coverage.col(static_cast<Eigen::Index>(*best)));
        mass = weights.dot(covered);
        // Tested only after an addition, so a seed already within tolerance can still gain an
        // option that comes closer.
        if (std::abs(mass - target_mass_) <= tolerance_) break;
    }
    return chosen;
}

// Remembers the rows of the last anchor set only. Asking for a different set replaces them, so the
// returned reference should be used before the next such call. The cache is written although the
// method is const, so calls on one builder must not overlap between threads.
const MatrixXfR& BisectingProbeBuilder::anchor_relevance(const std::vector<std::size_t>& anchors) const {
    if (!anchor_relevance_ || anchor_relevance_->anchors != anchors) anchor_relevance_ = relations_->anchor_relevance(anchors);
    return anchor_relevance_->rows;
}

// Rows are vocabulary indexes and the weights belong to them in the same order. No probe is
// returned when there is nothing to split or the letters found do not split it.
std::optional<BuiltProbe> BisectingProbeBuilder::letter_group(const std::vector<std::size_t>& rows, const Eigen::VectorXd& weights,
                                                              Random&, std::optional<std::size_t> seed_letter) const {
    const std::u32string& alphabet = relations_->letters();
    if (rows.empty() || alphabet.empty()) return std::nullopt;
    const Eigen::MatrixXd presence = relations_->presence_matrix(rows).cast<double>();
    double mass = 0.0;
    // A negative limit is raised to 0 before the cast, which would otherwise turn it into a huge
    // unsigned number.
    std::vector<std::size_t> chosen = grow(presence, weights, seed_letter, static_cast<std::size_t>(std::max(max_letters_, 0)), false, mass);
    // With weights that sum to 1, a mass near 0 or 1 means practically every candidate would give
    // the same answer, so the probe would tell nothing.
    if (chosen.empty() || mass <= 1e-9 || mass >= 0.999999999) return std::nullopt;
    // Sorting makes the same letters give the same text and value in whatever order they were
    // found: "e" then "a" becomes text "A E" and value "ae".
    std::sort(chosen.begin(), chosen.end());  // alphabet order is code-point order
    std::string text, value;
    for (const std::size_t letter : chosen) {
        const std::string character = to_utf8(std::u32string(1, alphabet[letter]));
        if (!text.empty()) text += ' ';
        text += upper_case(character);
        value += character;
    }
    return BuiltProbe{Probe{"letter_group", text, value, std::nullopt, std::nullopt}, mass};
}

std::optional<BuiltProbe> BisectingProbeBuilder::semantic_group(const std::vector<std::size_t>& rows, const Eigen::VectorXd& weights,
                                                                Random&, const std::vector<std::size_t>& anchors, int limit) const {
    if (anchors.empty() || rows.empty()) return std::nullopt;
    // The relevance has anchors as rows and words as columns; picking the candidates' columns and
    // transposing gives the candidates by options layout that grow() expects.
    const Eigen::MatrixXd coverage = anchor_relevance(anchors)(Eigen::all, rows).transpose().cast<double>();
    double mass = 0.0;
    const std::vector<std::size_t> chosen = grow(coverage, weights, std::nullopt, static_cast<std::size_t>(std::max(limit, 0)), true, mass);
    if (chosen.empty() || mass <= 1e-6 || mass >= 0.999999) return std::nullopt;
    const auto& words = relations_->vocabulary().words();
    std::string text, value;
    for (const std::size_t anchor : chosen) {
        // Two lookups are needed: a chosen option is a position in the anchor list, and that entry
        // is an index into the vocabulary. Unlike letters, the words stay in the order they were
        // chosen.
        const std::string& word = words[anchors[anchor]];
        if (!text.empty()) {
            text += "   ";
            value += ',';
        }
        text += upper_case(word);
        value += word;
    }
    return BuiltProbe{Probe{"semantic_group", text, value, std::nullopt, std::nullopt}, mass};
}

// Tries one free letter group, up to count - 1 groups started from random letters, and one
// semantic group. A count of 4 therefore yields at most five probes, and fewer when some cannot be
// built or coincide.
std::vector<Probe> BisectingProbeBuilder::proposals(const std::vector<std::size_t>& rows, const Eigen::VectorXd& weights, Random& rng,
                                                    int count, const std::vector<std::size_t>& anchors) const {
    const std::size_t letters = relations_->letters().size();
    // Drawn even when no seeded start is wanted, so the generator advances the same way whatever
    // the count.
    const std::vector<std::size_t> order = rng.permutation(letters);
    std::vector<std::optional<std::size_t>> starts{std::nullopt};
    const std::size_t seeded = std::min<std::size_t>(static_cast<std::size_t>(std::max(count - 1, 0)), order.size());
    for (std::size_t i = 0; i < seeded; ++i) starts.emplace_back(order[i]);

    std::vector<Probe> probes;
    std::set<std::string> keys;
    const auto keep = [&](const std::optional<BuiltProbe>& built) {
        // Different starts can grow into the same group; only the first probe with a given key is
        // kept.
        if (built && keys.insert(built->probe.key()).second) probes.push_back(built->probe);
    };
    for (const auto& start : starts) keep(letter_group(rows, weights, rng, start));
    keep(semantic_group(rows, weights, rng, anchors));
    return probes;
}

}  // namespace tavrin
