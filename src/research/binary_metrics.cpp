/*
 * Scores probabilities against binary labels and returns the results as JSON. binary_metrics
 * validates its labels, calls calibration_curve for the reliability bins, then counts the
 * confusion matrix and derives the rates, Wilson intervals, ROC figures and baselines from it. The
 * ROC helpers divide by the size of each class, so they are called only when both classes occur.
 */
#include "research/metrics.hpp"

#include "core/error.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace tavrin {

namespace {

void check_inputs(std::span<const double> labels, std::span<const double> probabilities) {
    if (labels.size() != probabilities.size()) {
        throw InvalidArgument("Labels and probabilities must be matching one-dimensional arrays.");
    }
    for (const double p : probabilities) {
        // The isfinite test is needed for NaN, which fails both range comparisons and would
        // otherwise pass, then upset the sorting and the bin index.
        if (!std::isfinite(p) || p < 0.0 || p > 1.0) throw InvalidArgument("Probabilities must be finite and in [0, 1].");
    }
}

// Needs at least one value; an empty span would give 0/0.
double mean_of(std::span<const double> values) {
    return std::accumulate(values.begin(), values.end(), 0.0) / static_cast<double>(values.size());
}

// Area under the ROC curve from average ranks (Mann-Whitney), ties counting one half.
double roc_auc(const std::vector<int>& labels, std::span<const double> probabilities) {
    const std::size_t n = labels.size();
    // Example: probabilities 0.2, 0.6, 0.6, 0.9 with labels 0, 1, 0, 1 get ranks 1, 2.5, 2.5, 4.
    // The positives' ranks sum to 6.5; less the minimum of 3 that leaves 3.5, and over 2 * 2 pairs
    // the area is 0.875.
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return probabilities[a] < probabilities[b]; });
    double positive_rank_sum = 0.0;
    double positives = 0.0;
    for (std::size_t start = 0; start < n;) {
        std::size_t end = start;
        while (end < n && probabilities[order[end]] == probabilities[order[start]]) ++end;
        // Ranks count from 1, so the tie group [start, end) covers ranks start + 1 to end. For
        // start 1 and end 3 the average is 2.5.
        const double average_rank = (static_cast<double>(start + 1) + static_cast<double>(end)) / 2.0;
        for (std::size_t k = start; k < end; ++k) {
            if (labels[order[k]] == 1) {
                positive_rank_sum += average_rank;
                positives += 1.0;
            }
        }
        start = end;
    }
    const double negatives = static_cast<double>(n) - positives;
    // positives * (positives + 1) / 2 is the smallest rank sum the positives can have. What
    // exceeds it counts the pairs in which the positive scores higher, with ties as one half.
    return (positive_rank_sum - positives * (positives + 1.0) / 2.0) / (positives * negatives);
}

// One point per distinct probability in decreasing order, points on straight runs dropped, and
// the (0, 0) start whose threshold is infinite (written as null).
Json roc_curve(const std::vector<int>& labels, std::span<const double> probabilities) {
    const std::size_t n = labels.size();
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return probabilities[a] > probabilities[b]; });
    std::vector<double> fps, tps, thresholds;
    double tp = 0.0, fp = 0.0;
    for (std::size_t k = 0; k < n; ++k) {
        (labels[order[k]] == 1 ? tp : fp) += 1.0;
        // A point is stored only at the last member of a tie group, since no threshold can
        // separate equal probabilities.
        if (k + 1 == n || probabilities[order[k + 1]] != probabilities[order[k]]) {
            fps.push_back(fp);
            tps.push_back(tp);
            thresholds.push_back(probabilities[order[k]]);
        }
    }
    std::vector<std::size_t> kept;
    for (std::size_t k = 0; k < fps.size(); ++k) {
        const bool interior = k > 0 && k + 1 < fps.size();
        // Straight means two equal steps in a row, measured against the direct neighbours even if
        // those were dropped. Steps of (1, 0) and (1, 0) drop the middle point; (1, 0) and (2, 0)
        // keep it. Exact comparison works because these are whole counts.
        const bool straight = interior && fps[k] - fps[k - 1] == fps[k + 1] - fps[k] && tps[k] - tps[k - 1] == tps[k + 1] - tps[k];
        if (!straight) kept.push_back(k);
    }
    // The three arrays grow together, so one index describes one point across them.
    Json fpr = Json::array({0.0}), tpr = Json::array({0.0}), cut = Json::array({nullptr});
    for (const auto k : kept) {
        // After the loop above, fp and tp hold the class totals, so the last point is (1, 1). Both
        // must be above zero.
        fpr.push_back(fps[k] / fp);
        tpr.push_back(tps[k] / tp);
        cut.push_back(thresholds[k]);
    }
    return Json{{"false_positive_rate", fpr}, {"true_positive_rate", tpr}, {"thresholds", cut}};
}

}  // namespace

// Sorts predictions into equal-width bins and compares the mean prediction with the mean label in
// each. The labels are not required to be 0 or 1 here.
Json calibration_curve(std::span<const double> labels, std::span<const double> probabilities, int bins) {
    check_inputs(labels, probabilities);
    if (bins < 1) throw InvalidArgument("Calibration needs at least one bin.");
    std::vector<double> count(static_cast<std::size_t>(bins), 0.0), predicted(count), observed(count);
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // With 10 bins, 0.37 gives 3.7 and lands in bin 3. A probability of 1.0 gives 10, one past
        // the end, and min puts it in bin 9.
        const auto bin = static_cast<std::size_t>(std::min(std::floor(probabilities[i] * bins), static_cast<double>(bins - 1)));
        count[bin] += 1.0;
        predicted[bin] += probabilities[i];
        observed[bin] += labels[i];
    }
    double error = 0.0;
    Json points = Json::array();
    for (std::size_t b = 0; b < count.size(); ++b) {
        // Skipping empty bins avoids 0/0. The points can therefore have gaps, and "bin" tells
        // which one each belongs to.
        if (count[b] == 0.0) continue;
        const double mean_predicted = predicted[b] / count[b];
        const double mean_observed = observed[b] / count[b];
        // Weighted by count and divided by the total at the end: a bin with 4 of 10 samples,
        // predicted 0.7 and observed 0.5, adds 0.8 here and 0.08 to the final error.
        error += count[b] * std::abs(mean_predicted - mean_observed);
        points.push_back(Json{{"bin", b},
                              {"count", static_cast<long long>(count[b])},
                              {"predicted", mean_predicted},
                              {"observed", mean_observed},
                              {"interval", wilson_json(std::floor(observed[b]), count[b])}});
    }
    // The max keeps an empty input from dividing by zero; its error is then 0.
    return Json{{"ece", error / std::max(1.0, static_cast<double>(labels.size()))}, {"bins", points}, {"bin_count", bins}};
}

Json binary_metrics(std::span<const double> labels, std::span<const double> probabilities, double threshold) {
    // Callers must expect this short form, which has none of the other keys.
    if (labels.empty()) return Json{{"n", 0}, {"status", "unavailable"}};
    std::vector<int> y;
    for (const double label : labels) {
        if (!std::isfinite(label) || (static_cast<long long>(label) != 0 && static_cast<long long>(label) != 1)) {
            throw InvalidArgument("Binary metrics require labels 0 or 1.");
        }
        y.push_back(static_cast<int>(label));
    }
    const std::vector<double> y_real(y.begin(), y.end());
    // Must come before the loop below: it also checks that the lengths match and the probabilities
    // are in range, and the loop indexes probabilities by label position.
    const Json calibration = calibration_curve(y_real, probabilities, 10);

    const auto n = static_cast<double>(y.size());
    double tp = 0, tn = 0, fp = 0, fn = 0, brier = 0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        // A probability equal to the threshold counts as positive.
        const bool predicted = probabilities[i] >= threshold;
        if (y[i] == 1) (predicted ? tp : fn) += 1;
        else (predicted ? fp : tn) += 1;
        brier += (probabilities[i] - y[i]) * (probabilities[i] - y[i]);
    }
    const double positives = tp + fn, negatives = tn + fp;
    const bool both_classes = positives > 0 && negatives > 0;
    const double prevalence = mean_of(y_real);
    // Squared error of always predicting the prevalence, a baseline for the Brier score. With 3
    // positives among 4 labels the sum is 0.75, and divided by n it is 0.1875.
    double constant_brier = 0.0;
    for (const double label : y_real) constant_brier += (label - prevalence) * (label - prevalence);

    Json result = Json::object();
    result["n"] = y.size();
    result["positives"] = static_cast<long long>(positives);
    result["negatives"] = static_cast<long long>(negatives);
    result["accuracy"] = (tp + tn) / n;
    result["accuracy_ci95"] = wilson_json(tp + tn, n);
    // Null marks a figure that is undefined when one class is absent. Precision, recall and F1
    // report 0.0 instead when their denominator is zero.
    result["balanced_accuracy"] = both_classes ? Json((tp / positives + tn / negatives) / 2.0) : Json(nullptr);
    result["roc_auc"] = both_classes ? Json(roc_auc(y, probabilities)) : Json(nullptr);
    result["precision"] = tp + fp > 0 ? tp / (tp + fp) : 0.0;
    result["recall"] = positives > 0 ? tp / positives : 0.0;
    result["f1"] = 2 * tp + fp + fn > 0 ? 2 * tp / (2 * tp + fp + fn) : 0.0;
    // Rows are the actual class and columns the predicted one, with 0 before 1.
    result["confusion_matrix"] = Json::array({Json::array({static_cast<long long>(tn), static_cast<long long>(fp)}),
                                              Json::array({static_cast<long long>(fn), static_cast<long long>(tp)})});
    result["brier_score"] = brier / n;
    result["ece"] = calibration["ece"];
    result["calibration"] = calibration["bins"];
    // With a single class the keys remain and the arrays are empty, so readers find the same
    // shape.
    result["roc_curve"] = both_classes ? roc_curve(y, probabilities)
                                       : Json{{"false_positive_rate", Json::array()}, {"true_positive_rate", Json::array()},
                                              {"thresholds", Json::array()}};
    result["balanced_chance"] = 0.5;
    result["prevalence"] = prevalence;
    // Accuracy of always naming the commoner class: a prevalence of 0.3 gives 0.7.
    result["majority_baseline_accuracy"] = std::max(prevalence, 1.0 - prevalence);
    result["constant_prevalence_brier"] = constant_brier / n;
    result["interval_assumption"] =
        "Wilson interval treats held-out trials as independent; repeated-session dependence can widen uncertainty.";
    return result;
}

}  // namespace tavrin
