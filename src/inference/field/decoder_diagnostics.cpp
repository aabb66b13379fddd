/*
 * Summarises a field decoder's state as JSON for reporting. The functions read the decoder's
 * posterior, statistic and trial weights and combine them with the vocabulary's directions, word
 * lengths and letter tables. Vectors over candidates share one index order, so entry i of the
 * posterior belongs to word i throughout. The stability check is the one that scores again, using
 * altered copies of the trial weights; the other reports are built from values the decoder already
 * provides.
 */
#include "inference/field/decoder_diagnostics.hpp"

#include "inference/field/field_decoder.hpp"
#include "inference/orthographic_tables.hpp"
#include "semantics/semantic_relevance.hpp"
#include "semantics/vocabulary.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

namespace tavrin {

namespace {

// Index of the largest value, the lowest on ties.
Eigen::Index leader_of(const Eigen::VectorXd& values) {
    Eigen::Index best = 0;
    for (Eigen::Index i = 1; i < values.size(); ++i) {
        if (values(i) > values(best)) best = i;
    }
    return best;
}

// Indices of the `count` largest values in descending order; equal values keep index order.
std::vector<std::size_t> top_indices(const Eigen::VectorXd& values, std::size_t count) {
    std::vector<std::size_t> order(static_cast<std::size_t>(values.size()));
    std::iota(order.begin(), order.end(), 0);
    count = std::min(count, order.size());
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count), order.end(), [&](std::size_t a, std::size_t b) {
        // partial_sort is not stable, so the index is compared explicitly to make the order of
        // equal values repeatable.
        const double va = values(static_cast<Eigen::Index>(a)), vb = values(static_cast<Eigen::Index>(b));
        return va != vb ? va > vb : a < b;
    });
    order.resize(count);
    return order;
}

std::string letter_text(char32_t letter) { return to_utf8(std::u32string(1, letter)); }

}  // namespace

std::optional<Json> leader_stability(const SemanticFieldDecoder& decoder, std::optional<int> k) {
    const std::size_t trials = decoder.trials();
    if (trials < static_cast<std::size_t>(std::max(decoder.settings().min_trials, 8))) return std::nullopt;
    const auto size = static_cast<int>(decoder.size());
    // The default limit grows with the vocabulary: 2000 words give 10 and 8000 give 20.
    const int within = k.value_or(std::max(10, size / 400));
    // Prepared once from all trials and shared by both halves, which therefore differ in their
    // weights alone.
    const Eigen::MatrixXd prepared = decoder.prepare().values;
    const Eigen::Index leader = leader_of(decoder.statistic());
    const auto& words = decoder.vocabulary().words();

    Json ranks = Json::array(), leaders = Json::array();
    for (int parity = 0; parity < 2; ++parity) {
        // Parity 0 keeps trials 0, 2, 4 and so on, and parity 1 keeps the rest; 9 trials split
        // into 5 and 4.
        const std::size_t members = parity == 0 ? (trials + 1) / 2 : trials / 2;
        if (members < 4) return std::nullopt;
        // A local copy, so silencing the other half's trials with zero weight leaves the decoder's
        // own weights alone.
        Eigen::ArrayXd weights = decoder.weights();
        for (std::size_t t = static_cast<std::size_t>(1 - parity); t < trials; t += 2) weights(static_cast<Eigen::Index>(t)) = 0.0;
        const Eigen::VectorXd statistic = decoder.score_with_weights(prepared, weights).statistic;
        // The full-session leader's rank within this half is one plus the number of strictly
        // larger values, so ties do not push it down. Both ranks must lie within the limit for the
        // halves to agree; the half leaders themselves may differ.
        ranks.push_back(1 + (statistic.array() > statistic(leader)).count());
        leaders.push_back(words[static_cast<std::size_t>(leader_of(statistic))]);
    }
    const bool agree = ranks[0].get<long>() <= within && ranks[1].get<long>() <= within;
    return Json{{"leader", words[static_cast<std::size_t>(leader)]}, {"half_ranks", ranks}, {"half_leaders", leaders},
                {"within", within}, {"agree", agree}};
}

std::optional<Json> hot_zone(const SemanticFieldDecoder& decoder, int k) {
    if (decoder.trials() == 0) return std::nullopt;
    const Vocabulary& vocabulary = decoder.vocabulary();
    const Eigen::MatrixXd directions = vocabulary.relevance_model().directions().cast<double>();
    const Eigen::VectorXd& posterior = decoder.posterior();
    // The posterior-weighted mean direction. Directions that oppose each other cancel: two
    // opposite ones at 0.5 each give length 0, which is reported as diffuse and also avoids
    // dividing by zero below.
    const Eigen::VectorXd centre = directions.transpose() * posterior;
    const double length = centre.norm();
    if (length < 1e-9) return Json{{"concentrated", false}, {"reason", "posterior is diffuse across the map"}};

    const Eigen::VectorXd alignment = directions * (centre / length);
    // The posterior-weighted mean projection on the centre line, which works out equal to the
    // centre's length. Spread is the weighted standard deviation around it.
    const double coherence = posterior.dot(alignment);
    const double spread = std::sqrt(std::max(posterior.dot((alignment.array() - coherence).square().matrix()), 0.0));
    Json members = Json::array();
    // Members are chosen by alignment with the centre and not by probability, so a listed word may
    // carry little posterior mass. At most 16 are listed however large k is.
    for (const std::size_t i : top_indices(alignment, static_cast<std::size_t>(std::clamp(k, 0, 16)))) {
        const auto at = static_cast<Eigen::Index>(i);
        members.push_back(Json{{"word", vocabulary.words()[i]}, {"alignment", alignment(at)}, {"posterior", posterior(at)}});
    }
    Json centroid = nullptr;
    const MatrixXfR& coordinates = vocabulary.map_coordinates3d();
    // The centroid stays null unless the map has three coordinates for every candidate, since the
    // product below needs matching rows.
    if (coordinates.rows() == posterior.size() && coordinates.cols() == 3) {
        const Eigen::Vector3d point = coordinates.cast<double>().transpose() * posterior;
        centroid = Json::array({point(0), point(1), point(2)});
    }
    return Json{{"concentrated", true}, {"coherence", coherence}, {"spread", spread}, {"members", members}, {"centroid3d", centroid}};
}

Json letter_profile(SemanticFieldDecoder& decoder, int top_positions, int top_letters) {
    const Vocabulary& vocabulary = decoder.vocabulary();
    RelationIndex& relations = decoder.relations();
    const Eigen::VectorXd& posterior = decoder.posterior();
    const std::u32string& alphabet = relations.letters();

    std::map<int, double> length_mass;
    const auto& lengths = vocabulary.lengths();
    int longest = 0;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        length_mass[lengths[i]] += posterior(static_cast<Eigen::Index>(i));
        longest = std::max<int>(longest, lengths[i]);
    }
    double total = 0.0;
    for (const auto& [length, mass] : length_mass) total += mass;
    Json length_list = Json::array();
    if (total > 0.0) {
        std::vector<std::pair<int, double>> ordered(length_mass.begin(), length_mass.end());
        // The map yields lengths in ascending order and the sort is stable, so the shorter length
        // comes first when masses tie. Dividing by the total makes the probabilities shares of all
        // length mass, including lengths that are not listed.
        std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        for (std::size_t i = 0; i < ordered.size() && i < 6 && ordered[i].second > 0.0; ++i) {
            length_list.push_back(Json{{"length", ordered[i].first}, {"probability", ordered[i].second / total}});
        }
    }

    Json positions = Json::array();
    const auto letters_kept = static_cast<std::size_t>(std::max(top_letters, 0));
    for (int j = 0; j < std::min(top_positions, longest); ++j) {
        const auto& table = relations.position_members(j);
        if (table.empty()) continue;
        std::vector<std::pair<char32_t, double>> sums;
        for (const auto& [letter, entries] : table) {
            double mass = 0.0;
            // The table lists, for each letter at this position, the candidates that have it
            // there, so the letter's probability is the sum of their posterior mass.
            for (const auto entry : entries) mass += posterior(static_cast<Eigen::Index>(entry));
            sums.emplace_back(letter, mass);
        }
        std::stable_sort(sums.begin(), sums.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
        sums.resize(std::min(sums.size(), letters_kept));
        double kept = 0.0;
        for (const auto& [letter, mass] : sums) kept += mass;
        // Skips positions whose kept letters carry no mass. This also leaves the list empty when
        // top_letters is zero or negative.
        if (!(kept > 0.0)) continue;
        Json letters = Json::array();
        // The mass is written without rescaling to the kept letters. If they hold 0.5 and 0.2, the
        // listed values sum to 0.7.
        for (const auto& [letter, mass] : sums) letters.push_back(Json{{"letter", letter_text(letter)}, {"probability", mass}});
        positions.push_back(Json{{"position", j + 1}, {"letters", letters}});
    }

    Json contains = Json::array();
    if (!alphabet.empty() && posterior.size() > 0) {
        // Each column of the presence matrix stands for the letter at the same place in the
        // alphabet, so this sums the mass of the words containing it. The events overlap: if "cat"
        // held all the mass, c, a and t would each get 1, so the list need not sum to 1.
        const Eigen::VectorXd mass = relations.presence_matrix().cast<double>().transpose() * posterior;
        for (const std::size_t c : top_indices(mass, 2 * letters_kept)) {
            // The masses come in descending order, so the first one that is not positive ends the
            // list.
            if (!(mass(static_cast<Eigen::Index>(c)) > 0.0)) break;
            contains.push_back(Json{{"letter", letter_text(alphabet[c])}, {"probability", mass(static_cast<Eigen::Index>(c))}});
        }
    }
    return Json{{"lengths", length_list}, {"positions", positions}, {"contains", contains},
                {"note", "implied by the candidate posterior; not a separate spelling model"}};
}

Json channel_report(const SemanticFieldDecoder& decoder) {
    // The explained variance is optional; without it both the component count and the values are
    // reported as null.
    const auto& explained = decoder.explained_variance();
    return Json{{"version", field_version(decoder.settings().preparation)},
                {"trials", decoder.trials()},
                {"components", explained ? Json(explained->size()) : Json(nullptr)},
                {"explained_variance", explained ? Json(*explained) : Json(nullptr)},
                {"null_scale", decoder.null_scale()},
                {"separation", decoder.separation()},
                {"effect_scale_assumed", decoder.settings().effect_scale},
                {"source", "within-session cross-fitted pattern agreement; no participant model"}};
}

}  // namespace tavrin
