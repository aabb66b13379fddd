/*
 * Turns embedding rows into centred unit directions and converts their cosines into probabilities
 * that two entries are related. Construction sets the directions, estimates mean and spread of
 * cosines between sampled entries, then fits a logistic curve on related and random pairs; a
 * cached fit replaces the last two steps. Queries take cosines from the directions and pass them
 * through the curve. The packed product and the covering order are built on demand and kept,
 * guarded by a once flag and a mutex.
 */
#include "semantics/semantic_relevance.hpp"

#include "core/random.hpp"
#include "semantics/logistic_fit.hpp"
#include "semantics/relatedness_pairs.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>

namespace tavrin {

namespace {

constexpr std::size_t NULL_ANCHORS = 512;
constexpr std::size_t NULL_SAMPLES = 4096;
constexpr std::size_t MAX_NEGATIVE_PAIRS = 24000;
constexpr std::size_t NEGATIVES_PER_POSITIVE = 4;
constexpr std::size_t MIN_POSITIVE_PAIRS = 64;
constexpr std::size_t MIN_CLASS_EXAMPLES = 32;
constexpr double FALLBACK_SLOPE = 1.0;
constexpr double FALLBACK_INTERCEPT = -2.0;
constexpr double LOGIT_CLAMP = 30.0;
constexpr double DEGENERATE_ROW = 1e-8;
constexpr double NULL_STD_FLOOR = 1e-6;
constexpr std::size_t MIN_NULL_VALUES = 8;
constexpr double LOGISTIC_C = 1.0;
constexpr int LOGISTIC_MAX_ITERATIONS = 200;
// Single-precision rounding leaves a duplicate about 6e-8 away; at or below this it counts as zero.
constexpr double COVERING_ZERO_DISTANCE = 1e-6;

}  // namespace

// Lists the constants that shape a fit and becomes part of the cache key, so changing one makes
// stored fits unreachable. Constants that act only afterwards, such as LOGIT_CLAMP, are left out.
// A new constant that affects the fit belongs here too.
Json relevance_fit_settings() {
    Json settings = Json::object();
    settings["null_anchors"] = NULL_ANCHORS;
    settings["null_samples"] = NULL_SAMPLES;
    settings["largest_relatedness_group"] = LARGEST_RELATEDNESS_GROUP;
    settings["max_positive_pairs"] = MAX_POSITIVE_PAIRS;
    settings["max_negative_pairs"] = MAX_NEGATIVE_PAIRS;
    settings["negatives_per_positive"] = NEGATIVES_PER_POSITIVE;
    settings["min_positive_pairs"] = MIN_POSITIVE_PAIRS;
    settings["min_class_examples"] = MIN_CLASS_EXAMPLES;
    settings["fallback_slope"] = FALLBACK_SLOPE;
    settings["fallback_intercept"] = FALLBACK_INTERCEPT;
    settings["degenerate_row"] = DEGENERATE_ROW;
    settings["null_std_floor"] = NULL_STD_FLOOR;
    settings["min_null_values"] = MIN_NULL_VALUES;
    settings["logistic_c"] = LOGISTIC_C;
    settings["logistic_max_iterations"] = LOGISTIC_MAX_ITERATIONS;
    return settings;
}

// The order matters: the null statistics are taken from the directions, and the calibration needs
// both. The two fitting steps also draw from one generator, so swapping them or adding a draw
// changes the result for a given seed.
SemanticRelevance::SemanticRelevance(const MatrixXfR& vectors, std::span<const Json> records, std::uint64_t seed)
    : count_(static_cast<std::size_t>(vectors.rows())) {
    set_directions(vectors);
    Random random(seed);
    fit_null(random);
    fit_calibration(records, random);
}

// Takes the fitted numbers as given and rebuilds only what comes from the vectors, so these must
// be the vectors the fit was made on.
SemanticRelevance::SemanticRelevance(RelevanceFit fit, const MatrixXfR& vectors)
    : count_(static_cast<std::size_t>(vectors.rows())),
      null_mean_(fit.null_mean),
      null_std_(fit.null_std),
      slope_(fit.slope),
      intercept_(fit.intercept),
      calibration_(std::move(fit.calibration)) {
    set_directions(vectors);
}

// Subtracting the mean removes the direction all rows share, which would otherwise raise every
// cosine. The length of that mean is kept as the anisotropy.
void SemanticRelevance::set_directions(const MatrixXfR& vectors) {
    const Eigen::RowVectorXf mean = count_ > 0 ? Eigen::RowVectorXf(vectors.colwise().mean())
                                               : Eigen::RowVectorXf::Zero(vectors.cols());
    anisotropy_ = mean.cast<double>().norm();
    directions_ = vectors.rowwise() - mean;
    for (Eigen::Index i = 0; i < directions_.rows(); ++i) {
        const float length = directions_.row(i).norm();
        // A row this close to the mean has only rounding noise for a direction. As a zero row it
        // has cosine 0 with every entry, itself included.
        if (length < DEGENERATE_ROW) {
            directions_.row(i).setZero();
        } else {
            directions_.row(i) /= std::max(length, static_cast<float>(DEGENERATE_ROW));
        }
    }
}

// Estimates what cosine two arbitrary entries have, as a mean and a standard deviation. The sample
// sizes cap the work at 512 by 4096 products however large the vocabulary is.
void SemanticRelevance::fit_null(Random& random) {
    null_mean_ = 0.0;
    null_std_ = 1.0;
    // The defaults of mean 0 and deviation 1 leave a cosine unchanged when it is standardised.
    if (count_ < 3) return;
    const std::vector<std::size_t> anchors = random.choice(count_, std::min(NULL_ANCHORS, count_), false);
    const std::vector<std::size_t> samples = random.choice(count_, std::min(NULL_SAMPLES, count_), false);
    MatrixXfR anchor_rows(anchors.size(), directions_.cols());
    MatrixXfR sample_rows(samples.size(), directions_.cols());
    for (std::size_t a = 0; a < anchors.size(); ++a) anchor_rows.row(a) = directions_.row(anchors[a]);
    for (std::size_t s = 0; s < samples.size(); ++s) sample_rows.row(s) = directions_.row(samples[s]);
    // Spread over the cores, with the same sums as a single product.
    const MatrixXfR block = PackedRowProduct(sample_rows).times_transposed(anchor_rows);

    bool any_distinct = false;
    for (std::size_t a = 0; a < anchors.size() && !any_distinct; ++a) {
        for (std::size_t s = 0; s < samples.size(); ++s) {
            if (anchors[a] != samples[s]) { any_distinct = true; break; }
        }
    }
    double sum = 0.0, sum_squares = 0.0;
    std::size_t used = 0;
    for (std::size_t a = 0; a < anchors.size(); ++a) {
        for (std::size_t s = 0; s < samples.size(); ++s) {
            // An entry's cosine with itself is 1 and says nothing about unrelated entries, so it
            // would only pull the mean and spread upwards.
            if (any_distinct && anchors[a] == samples[s]) continue;
            const double value = block(a, s);
            if (!std::isfinite(value)) continue;
            sum += value;
            sum_squares += value * value;
            ++used;
        }
    }
    // Three entries give 9 products, of which 3 are self-pairs; the 6 left are too few, so the
    // defaults stay. Four entries give 12 and are enough.
    if (used < MIN_NULL_VALUES) return;
    const double n = static_cast<double>(used);
    null_mean_ = sum / n;
    // Rounding can push the difference slightly below zero, whose square root would be NaN. The
    // floor on the next line keeps later divisions by the deviation finite.
    const double variance = std::max(0.0, sum_squares / n - null_mean_ * null_mean_);
    null_std_ = std::max(std::sqrt(variance), NULL_STD_FLOOR);
}

// Fits the probability of being related on standardised cosines, with the related pairs as
// positives and random pairs as negatives. Whenever the data cannot support a fit, the fixed slope
// and intercept are used and calibration_ records that.
void SemanticRelevance::fit_calibration(std::span<const Json> records, Random& random) {
    auto fall_back = [this] {
        slope_ = FALLBACK_SLOPE;
        intercept_ = FALLBACK_INTERCEPT;
        calibration_ = Json::object();
        calibration_["method"] = "null-tail-threshold";
        calibration_["calibrated"] = false;
        calibration_["reason"] = "vocabulary pack carries no WordNet sense records";
        calibration_["anisotropy"] = anisotropy_;
        calibration_["null_mean"] = null_mean_;
        calibration_["null_std"] = null_std_;
    };
    const RelatednessPairs related = relatedness_pairs(records, count_, random);
    const double rate = related.population_rate;
    // The negated form also rejects a NaN rate. A rate strictly between 0 and 0.5 keeps the
    // logarithm of the odds below finite.
    if (related.pairs.size() < MIN_POSITIVE_PAIRS || !(rate > 0.0 && rate < 0.5)) return fall_back();

    std::vector<std::pair<std::size_t, std::size_t>> pairs = related.pairs;
    std::vector<double> labels(pairs.size(), 1.0);
    // 100 related pairs ask for 400 random ones; the cap is reached at 6000 related pairs.
    const std::size_t negatives = std::min(MAX_NEGATIVE_PAIRS, NEGATIVES_PER_POSITIVE * related.pairs.size());
    for (std::size_t k = 0; k < negatives; ++k) {
        const auto a = static_cast<std::size_t>(random.integers(0, static_cast<std::int64_t>(count_)));
        const auto b = static_cast<std::size_t>(random.integers(0, static_cast<std::int64_t>(count_)));
        // An entry drawn against itself is skipped without a new draw, so slightly fewer negatives
        // than requested may result.
        if (a == b) continue;
        pairs.emplace_back(a, b);
        labels.push_back(0.0);
    }

    std::vector<double> scores, kept_labels;
    scores.reserve(pairs.size());
    kept_labels.reserve(pairs.size());
    std::size_t positives = 0;
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        const double cosine = directions_.row(pairs[k].first).cast<double>().dot(directions_.row(pairs[k].second).cast<double>());
        const double z = (cosine - null_mean_) / null_std_;
        if (!std::isfinite(z)) continue;
        scores.push_back(z);
        kept_labels.push_back(labels[k]);
        positives += labels[k] > 0.5;
    }
    const std::size_t negatives_kept = kept_labels.size() - positives;
    // Non-finite scores were dropped above, so both classes are counted again before fitting.
    if (positives < MIN_CLASS_EXAMPLES || negatives_kept < MIN_CLASS_EXAMPLES) return fall_back();

    const auto fit = fit_logistic_one_feature(scores, kept_labels, LOGISTIC_C, LOGISTIC_MAX_ITERATIONS);
    // A slope of zero or less would make a higher cosine no more likely to mean related, so such a
    // fit is discarded.
    if (!fit || !std::isfinite(fit->slope) || !std::isfinite(fit->intercept) || !(fit->slope > 0.0)) return fall_back();

    const double q = static_cast<double>(positives) / static_cast<double>(kept_labels.size());
    slope_ = fit->slope;
    // The sample holds far more related pairs than the vocabulary does, so the intercept is moved
    // from the sample's log odds to the population's. With a rate of 0.01 and a sample share q of
    // 0.2, the shift is -4.595 + 1.386 = -3.209. The slope is unaffected.
    intercept_ = fit->intercept + std::log(rate / (1.0 - rate)) - std::log(q / (1.0 - q));
    calibration_ = Json::object();
    calibration_["method"] = "wordnet-calibrated-logistic";
    calibration_["calibrated"] = true;
    calibration_["related_pairs"] = related.pairs.size();
    calibration_["population_rate"] = rate;
    calibration_["slope"] = slope_;
    calibration_["intercept"] = intercept_;
    calibration_["anisotropy"] = anisotropy_;
    calibration_["null_mean"] = null_mean_;
    calibration_["null_std"] = null_std_;
    calibration_["definition"] = "shared WordNet sense, synonym, or hypernym";
}

// The directions have unit length or are zero, so the plain product already gives the cosines with
// every entry. The index must be below the number of entries.
Eigen::VectorXf SemanticRelevance::similarity(std::size_t index) const {
    return directions_ * directions_.row(static_cast<Eigen::Index>(index)).transpose();
}

// The return type is deduced, so this definition has to stand before the two probability overloads
// that call it.
template <typename ArrayLike>
auto SemanticRelevance::probability_array(const ArrayLike& similarities) const {
    // Folds standardising and the logistic line into one gain and offset. With mean 0.1, deviation
    // 0.1, slope 1 and intercept -2, the gain is 10 and the offset -3; a cosine of 0.5 gives 2, a
    // probability of about 0.88.
    const float gain = static_cast<float>(slope_ / null_std_);
    const float offset = static_cast<float>(intercept_ - slope_ * null_mean_ / null_std_);
    const float clamp = static_cast<float>(LOGIT_CLAMP);
    // Clamping to ±30 keeps the exponential well inside the float range. The eval returns computed
    // values instead of an expression that still refers to the argument.
    return (1.0f / (1.0f + (-(similarities.array() * gain + offset).max(-clamp).min(clamp)).exp())).eval();
}

Eigen::VectorXf SemanticRelevance::probability(const Eigen::VectorXf& similarities) const {
    return probability_array(similarities).matrix();
}

MatrixXfR SemanticRelevance::probability(const MatrixXfR& similarities) const {
    return probability_array(similarities).matrix();
}

Eigen::VectorXf SemanticRelevance::relevance(std::size_t index) const {
    Eigen::VectorXf row = probability(similarity(index));
    // The curve stays below 1 for a finite slope and would rate a zero row against itself like any
    // unrelated pair, so an entry's relevance to itself is set explicitly.
    row[static_cast<Eigen::Index>(index)] = 1.0f;
    return row;
}

MatrixXfR SemanticRelevance::similarity_rows(std::span<const std::size_t> indices) const {
    // The first caller builds the packing while concurrent callers wait for it, and an object
    // never asked for rows does not pay for it. The packing keeps a reference to directions_,
    // which must not change from here on.
    std::call_once(packed_once_, [this] { packed_directions_ = std::make_unique<const PackedRowProduct>(directions_); });
    MatrixXfR selected(static_cast<Eigen::Index>(indices.size()), directions_.cols());
    for (std::size_t r = 0; r < indices.size(); ++r) selected.row(static_cast<Eigen::Index>(r)) = directions_.row(static_cast<Eigen::Index>(indices[r]));
    return packed_directions_->times_transposed(selected);
}

// Row r belongs to indices[r], so the entry's own column differs from row to row. Repeated indices
// simply give equal rows.
MatrixXfR SemanticRelevance::relevance_rows(std::span<const std::size_t> indices) const {
    MatrixXfR rows = probability(similarity_rows(indices));
    for (std::size_t r = 0; r < indices.size(); ++r) rows(static_cast<Eigen::Index>(r), indices[r]) = 1.0f;
    return rows;
}

// Picks entries that spread over the directions, each new one being the farthest from those
// already chosen. The result can be shorter than requested when the entries left merely repeat
// chosen ones.
std::vector<std::int64_t> SemanticRelevance::covering_indices(std::size_t count, std::uint64_t seed) const {
    if (count_ == 0) return {};
    // Raises a request to at least two, then limits it to the entries there are: asking for 1 of
    // 100 gives 2, and asking for 5 of 1 gives 1.
    count = std::clamp<std::size_t>(count, 2, std::max<std::size_t>(count_, 2));
    count = std::min(count, count_);
    std::lock_guard lock(covering_mutex_);
    // Each pick depends only on the picks before it, so the front of a longer order already is the
    // shorter order.
    if (covering_cache_.size() >= count) {
        return {covering_cache_.begin(), covering_cache_.begin() + static_cast<std::ptrdiff_t>(count)};
    }
    Random random(seed);
    std::vector<std::int64_t> members;
    members.reserve(count);
    // Farthest-point order with lazy updates. A candidate's distance to its nearest member only
    // falls as members join, so a distance last brought up to date some members ago is an upper
    // bound: only candidates reaching the top of the queue are compared with the newer members,
    // and one whose distance is current there is the farthest (the first index on ties). The
    // first member is compared with every entry once.
    const auto first = static_cast<Eigen::Index>(random.integers(0, static_cast<std::int64_t>(count_)));
    members.push_back(first);
    // One minus the cosine: 0 for the same direction, 2 for opposite ones, and 1 for anything
    // compared with a zero row.
    const Eigen::VectorXf distance = 1.0f - (directions_ * directions_.row(first).transpose()).array();
    using Entry = std::pair<float, Eigen::Index>;
    // The queue surfaces its greatest element, so of two equal distances the larger index has to
    // rank lower: at 0.4 each, entry 3 comes out before entry 7.
    const auto below = [](const Entry& a, const Entry& b) { return a.first != b.first ? a.first < b.first : a.second > b.second; };
    std::vector<Entry> entries;
    entries.reserve(count_);
    for (Eigen::Index i = 0; i < distance.size(); ++i) {
        if (i != first) entries.emplace_back(distance[i], i);
    }
    std::priority_queue<Entry, std::vector<Entry>, decltype(below)> queue(below, std::move(entries));
    std::vector<std::size_t> compared(count_, 1);  // members each candidate has been compared with
    while (members.size() < count && !queue.empty()) {
        // Copied out of the queue, since a reference to the top would not survive the pop.
        auto [nearest, candidate] = queue.top();
        queue.pop();
        auto& done = compared[static_cast<std::size_t>(candidate)];
        if (done < members.size()) {
            for (; done < members.size(); ++done) {
                nearest = std::min(nearest, 1.0f - directions_.row(candidate).dot(directions_.row(members[done])));
            }
            // Goes back even when its distance did not change, because another candidate may now
            // be farther. If it returns to the top before a new member joins, it is accepted.
            queue.emplace(nearest, candidate);
            continue;
        }
        // Every other queued distance is an upper bound no greater than this one, so all remaining
        // entries coincide with members and the search can end.
        if (nearest <= COVERING_ZERO_DISTANCE) break;
        members.push_back(candidate);
    }
    covering_cache_ = members;
    return members;
}

}  // namespace tavrin
