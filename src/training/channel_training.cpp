/*
 * Turns labelled trials into matrices, checks that each partition is large enough, and then gives
 * each partition one job. Candidates are fitted on FIT rows, ranked on SELECTION rows, the
 * winner's raw scores are mapped to probabilities on CALIBRATION rows, and the result is measured
 * on TEST rows. One ChannelData carries the matrices and the row numbers of each partition through
 * all these steps, so the helpers pick their own rows from it. When the series could be resampled,
 * the strongest candidates may also be combined into a weighted ensemble that competes with them.
 * A channel with too little data ends early with a report and no record.
 */
#include "training/channel_training.hpp"

#include "core/error.hpp"
#include "core/random.hpp"
#include "ml/group_splits.hpp"
#include "ml/logistic_regression.hpp"
#include "ml/metrics.hpp"
#include "ml/permutation_importance.hpp"
#include "models/mixed_response_ensemble.hpp"
#include "models/raw_score.hpp"
#include "models/resample_series.hpp"
#include "research/metrics.hpp"
#include "training/candidate_estimators.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tavrin {

namespace {

// These two limits apply to each of the four partitions, so a channel needs at least 24 rows in
// total to be trained.
constexpr int kMinPartitionRows = 6;
constexpr int kMinClassRows = 2;
// Used in two ways: a candidate scoring exactly 0.55 may join the ensemble, but the eligibility
// test in train_channel demands more than 0.55.
constexpr double kEligibleScore = 0.55;
constexpr std::size_t kMaxEnsembleMembers = 4;
// Wider inputs get an empty importance list, because the work of permuting columns one at a time
// grows with their number.
constexpr Eigen::Index kMaxImportanceColumns = 1000;
constexpr std::size_t kImportanceFeatures = 20;

using RowIndex = std::vector<Eigen::Index>;

// The channel's rows as matrices, with the row numbers of each partition.
struct ChannelData {
    // Row i of the matrices, labels(i) and sessions[i] all describe the same trial, in the order
    // of the input rows. The row numbers in parts rely on this.
    ml::Matrix vectors;
    std::optional<ml::Matrix> temporal;  // none when some series cannot be resampled
    ml::Labels labels;
    // Indexed by the Partition enum, so FIT is parts[0] and TEST is parts[3].
    std::array<RowIndex, 4> parts;
    std::vector<std::string> sessions;

    // Any kind other than VECTOR_INPUT dereferences temporal, so callers must first make sure that
    // it holds a matrix.
    const ml::Matrix& input(const std::string& kind) const { return kind == VECTOR_INPUT ? vectors : *temporal; }
    // Puts the summary columns first and the resampled series after them. build_ensemble passes
    // the width of the first block to the ensemble, so the column order here and that width must
    // change together. Needs temporal to be present.
    ml::Matrix multiview() const {
        ml::Matrix both(vectors.rows(), vectors.cols() + temporal->cols());
        both << vectors, *temporal;
        return both;
    }
};

// Needs at least one row, because the width comes from the first trial, and a label for this
// channel in each trial, because the label is dereferenced without a check.
ChannelData channel_data(const std::string& channel, const std::vector<ChannelRow>& rows) {
    ChannelData data;
    const auto n = static_cast<Eigen::Index>(rows.size());
    const auto width = static_cast<Eigen::Index>(rows.front().trial->vector.size());
    data.vectors.resize(n, width);
    data.labels.resize(n);
    std::vector<Eigen::VectorXd> temporal_rows;
    bool temporal_ok = true;
    for (Eigen::Index i = 0; i < n; ++i) {
        const ChannelRow& row = rows[static_cast<std::size_t>(i)];
        const TrainingTrial& trial = *row.trial;
        if (static_cast<Eigen::Index>(trial.vector.size()) != width) {
            throw Error("Training trials have summary vectors of different lengths.");
        }
        // The stored vector holds floats; the map views them in place and the cast widens them to
        // the double matrix.
        data.vectors.row(i) = Eigen::Map<const Eigen::VectorXf>(trial.vector.data(), width).cast<double>().transpose();
        // Graded labels become two classes with the boundary in the upper one: 0.5 gives 1 and
        // 0.49 gives 0.
        data.labels(i) = *channel_label(trial, channel) >= 0.5 ? 1 : 0;
        data.parts[row.partition].push_back(i);
        data.sessions.push_back(trial.session_id);
        // After one series has failed, the rest are no longer resampled, but their vectors, labels
        // and partitions are still collected.
        if (!temporal_ok) continue;
        try {
            std::optional<std::span<const double>> times;
            if (trial.times) times = std::span<const double>(*trial.times);
            temporal_rows.push_back(resample_series(trial.series, TEMPORAL_STEPS, times));
            // Each resampled series must be as long as the first, since they become rows of one
            // matrix. The first is compared with itself and passes.
            temporal_ok = temporal_rows.back().size() == temporal_rows.front().size();
        } catch (const InvalidArgument&) {
            // A series that cannot be resampled costs the channel its temporal candidates, not the
            // whole training. Other exception types still reach the caller.
            temporal_ok = false;
        }
    }
    if (temporal_ok) {
        ml::Matrix temporal(n, temporal_rows.front().size());
        for (Eigen::Index i = 0; i < n; ++i) temporal.row(i) = temporal_rows[static_cast<std::size_t>(i)].transpose();
        data.temporal = std::move(temporal);
    }
    return data;
}

// {"fit": {"n", "positive"}, ...}; false when a partition is too small or lacks a class.
bool partition_counts(const ChannelData& data, Json& counts) {
    // The flag is lowered but the loop goes on, so the report holds the counts of all four
    // partitions even when the first one fails.
    bool sufficient = true;
    counts = Json::object();
    for (int p = 0; p < 4; ++p) {
        const auto& rows = data.parts[static_cast<std::size_t>(p)];
        const auto n = static_cast<int>(rows.size());
        int positive = 0;
        // Labels are 0 or 1, so their sum is the number of positive rows.
        for (const auto row : rows) positive += data.labels(row);
        counts[PARTITION_NAMES[static_cast<std::size_t>(p)]] = Json{{"n", n}, {"positive", positive}};
        // Six rows with 2 positives pass, as 4 negatives remain; six rows with 5 positives fail,
        // as only 1 negative is left.
        if (n < kMinPartitionRows || positive < kMinClassRows || n - positive < kMinClassRows) sufficient = false;
    }
    return sufficient;
}

// The estimator is held by shared_ptr because the ensemble and the final record can refer to the
// same fitted model as this entry.
struct FittedCandidate {
    std::string name;
    std::string input;  // vector, temporal or multiview
    std::shared_ptr<const ml::Classifier> estimator;
    double score = 0.0;
};

// Takes the full matrix and cuts out the SELECTION rows itself; x must have the column layout the
// estimator was fitted on.
double selection_score(const ml::Classifier& estimator, const ml::Matrix& x, const ChannelData& data) {
    const auto& rows = data.parts[SELECTION];
    return ml::balanced_accuracy(ml::take_rows(data.labels, rows), estimator.predict(ml::take_rows(x, rows)));
}

std::vector<double> to_std(const ml::Vector& values) { return {values.data(), values.data() + values.size()}; }

std::vector<double> label_values(const ml::Labels& labels) {
    std::vector<double> out(static_cast<std::size_t>(labels.size()));
    for (Eigen::Index i = 0; i < labels.size(); ++i) out[static_cast<std::size_t>(i)] = labels(i);
    return out;
}

// The best of the selection scores, ties to the earlier candidate; then the optional ensemble.
std::vector<FittedCandidate> fit_candidates(const std::string& channel, const ChannelData& data, std::uint64_t seed,
                                            const ProgressCallback& progress) {
    std::vector<FittedCandidate> fitted;
    for (auto& candidate : estimators(seed)) {
        // This check is what keeps data.input() from dereferencing an absent temporal matrix.
        if (candidate.input == TEMPORAL_INPUT && !data.temporal) continue;
        progress("Training " + channel + " · " + candidate.name);
        const ml::Matrix& x = data.input(candidate.input);
        candidate.pipeline->fit(ml::take_rows(x, data.parts[FIT]), ml::take_rows(data.labels, data.parts[FIT]));
        // The score is taken before the next line moves the pipeline out of the candidate, which
        // leaves that pointer empty.
        const double score = selection_score(*candidate.pipeline, x, data);
        fitted.push_back({candidate.name, candidate.input, std::move(candidate.pipeline), score});
    }
    return fitted;
}

std::optional<FittedCandidate> build_ensemble(const std::vector<FittedCandidate>& fitted, double best,
                                              const ChannelData& data) {
    // The pointers refer to elements of fitted, so the vector must not grow while they are in use.
    // The caller appends the ensemble only after this function has returned.
    std::vector<const FittedCandidate*> chosen;
    for (const auto& candidate : fitted) {
        // A member must be close to the best score and above the fixed floor. With a best of 0.70
        // the limit is 0.62; with a best of 0.60 it is 0.55, because 0.52 would fall below the
        // floor.
        if (candidate.score >= std::max(kEligibleScore, best - 0.08)) chosen.push_back(&candidate);
    }
    // Sorted before the cut so that the strongest members survive it; the stable sort keeps equal
    // scores in candidate order.
    std::stable_sort(chosen.begin(), chosen.end(), [](const auto* a, const auto* b) { return a->score > b->score; });
    if (chosen.size() > kMaxEnsembleMembers) chosen.resize(kMaxEnsembleMembers);
    // A single member would only repeat a candidate that already competes on its own.
    if (chosen.size() < 2) return std::nullopt;
    std::vector<MixedResponseEnsemble::Member> members;
    std::vector<double> weights;
    for (const auto* candidate : chosen) {
        members.push_back({candidate->name, candidate->input, candidate->estimator});
        // Weights grow with the square of the margin over chance. Scores of 0.70 and 0.60 give
        // 0.04 and 0.01, which the division by their total turns into 0.8 and 0.2.
        weights.push_back(std::pow(std::max(0.01, candidate->score - 0.5), 2.0));
    }
    const double total = std::accumulate(weights.begin(), weights.end(), 0.0);
    for (double& weight : weights) weight /= total;
    auto ensemble = std::make_shared<MixedResponseEnsemble>(std::move(members), data.vectors.cols(), std::move(weights));
    // Nothing is refitted here: the members keep their FIT training, and the ensemble is scored on
    // the same SELECTION rows as they were, so the scores can be compared.
    const double score = selection_score(*ensemble, data.multiview(), data);
    return FittedCandidate{"heterogeneous_ensemble", MULTIVIEW_INPUT, std::move(ensemble), score};
}

// Measures how often a logistic model trained on shuffled labels does as well on the TEST rows as
// one trained on the real labels. It uses the logistic candidate on the summary vectors whichever
// candidate was selected, so its p-value describes that baseline.
Json shuffled_label_null(const ChannelData& data, std::uint64_t seed, int permutations) {
    const ml::Matrix fit_x = ml::take_rows(data.vectors, data.parts[FIT]);
    const ml::Labels fit_y = ml::take_rows(data.labels, data.parts[FIT]);
    const ml::Matrix test_x = ml::take_rows(data.vectors, data.parts[TEST]);
    const ml::Labels test_y = ml::take_rows(data.labels, data.parts[TEST]);
    // Built in the order of the FIT rows so that entry i names the session of fit_y(i), as the
    // grouped shuffle needs.
    std::vector<std::string> fit_sessions;
    for (const auto row : data.parts[FIT]) fit_sessions.push_back(data.sessions[static_cast<std::size_t>(row)]);

    auto reference = logistic_candidate(seed);
    reference->fit(fit_x, fit_y);
    const double observed = ml::balanced_accuracy(test_y, reference->predict(test_x));

    // One generator runs through all rounds, so the rounds draw different shuffles while the same
    // seed repeats the whole sequence.
    Random rng(seed);
    Json null_scores = Json::array();
    int at_least = 0;
    for (int k = 0; k < permutations; ++k) {
        // Each round starts from the real labels. Shuffling inside sessions keeps each session's
        // class counts, so differences between sessions remain in the null.
        ml::Labels shuffled = fit_y;
        ml::shuffle_within_groups(shuffled, fit_sessions, rng);
        auto model = logistic_candidate(seed);
        model->fit(fit_x, shuffled);
        const double score = ml::balanced_accuracy(test_y, model->predict(test_x));
        null_scores.push_back(score);
        if (score >= observed) ++at_least;
    }
    Json out = Json::object();
    out["reference"] = "logistic";
    out["observed"] = observed;
    out["null"] = null_scores;
    // Adding one to both sides counts the observed result as one of the draws, so the value is
    // never zero. With 99 permutations of which 4 reach the observed score it is 5 / 100 = 0.05;
    // with no permutations it is 1.
    out["p_value"] = (1.0 + at_least) / (static_cast<double>(permutations) + 1.0);
    return out;
}

Json importance(const FittedCandidate& selected, const ChannelData& data, const std::vector<ChannelRow>& rows,
                std::uint64_t seed) {
    Json list = Json::array();
    // The list stays empty for temporal and multiview winners, because the columns permuted and
    // named below are those of the summary vector.
    if (selected.input != VECTOR_INPUT || data.vectors.cols() > kMaxImportanceColumns) return list;
    const auto result = ml::permutation_importance(*selected.estimator, ml::take_rows(data.vectors, data.parts[TEST]),
                                                   ml::take_rows(data.labels, data.parts[TEST]), 3, seed);
    std::vector<Eigen::Index> order(static_cast<std::size_t>(result.mean_decrease.size()));
    std::iota(order.begin(), order.end(), Eigen::Index{0});
    // Sorts column numbers rather than values, so each entry can still look up its name and
    // spread; ties stay in column order.
    std::stable_sort(order.begin(), order.end(),
                     [&](auto a, auto b) { return result.mean_decrease(a) > result.mean_decrease(b); });
    if (order.size() > kImportanceFeatures) order.resize(kImportanceFeatures);
    const auto& names = rows.front().trial->feature_names;
    // Names are used only when there is one per column; otherwise an entry is called by its
    // number, such as "feature_12".
    const bool named = names && static_cast<Eigen::Index>(names->size()) == data.vectors.cols();
    for (const auto column : order) {
        Json entry = Json::object();
        entry["feature"] = named ? (*names)[static_cast<std::size_t>(column)] : "feature_" + std::to_string(column);
        entry["mean_score_decrease"] = result.mean_decrease(column);
        entry["std"] = result.std_decrease(column);
        list.push_back(std::move(entry));
    }
    return list;
}

ml::Matrix selected_input(const FittedCandidate& selected, const ChannelData& data) {
    return selected.input == MULTIVIEW_INPUT ? data.multiview() : data.input(selected.input);
}

}  // namespace

ChannelOutcome train_channel(const std::string& channel, const std::vector<ChannelRow>& rows, std::uint64_t seed,
                             int permutations, const ProgressCallback& progress) {
    ChannelOutcome outcome;
    Json counts;
    // channel_data reads the first row, so an empty channel gets a default ChannelData instead.
    const ChannelData data = rows.empty() ? ChannelData{} : channel_data(channel, rows);
    if (rows.empty() || !partition_counts(data, counts)) {
        // With no rows the condition above stops before partition_counts runs, so the zero counts
        // for the report are filled in here.
        if (rows.empty()) partition_counts(data, counts);
        outcome.metrics = Json{{"status", "insufficient"},
                               {"partitions", counts},
                               {"reason", "Each independent partition needs both classes and at least six valid channel trials."}};
        return outcome;
    }

    std::vector<FittedCandidate> candidates = fit_candidates(channel, data, seed, progress);
    std::size_t best = 0;
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        // The strict comparison leaves a tie with the earlier candidate.
        if (candidates[i].score > candidates[best].score) best = i;
    }
    if (data.temporal) {
        if (auto ensemble = build_ensemble(candidates, candidates[best].score, data)) {
            // Unlike the ties above, a tie here goes to the ensemble. The result is read before
            // the ensemble is moved from in the next line.
            const bool wins = ensemble->score >= candidates[best].score;
            candidates.push_back(std::move(*ensemble));
            if (wins) best = candidates.size() - 1;
        }
    }
    // Taken after the last push_back, since growing the vector could move its elements and leave
    // this reference dangling; until then the winner is kept as an index.
    const FittedCandidate& selected = candidates[best];

    progress("Calibrating " + channel + " probabilities on a separate session");
    const ml::Matrix x = selected_input(selected, data);
    auto calibrator = std::make_shared<ml::LogisticRegression>(ml::LogisticRegressionParams{.c = 1.0, .max_iterations = 500});
    const ml::Labels calibration_y = ml::take_rows(data.labels, data.parts[CALIBRATION]);
    // The calibrator sees the winner's raw score as its input, on rows that neither fitted the
    // candidates nor chose between them.
    calibrator->fit(raw_score(*selected.estimator, ml::take_rows(x, data.parts[CALIBRATION])), calibration_y);
    const ml::Vector test_raw = raw_score(*selected.estimator, ml::take_rows(x, data.parts[TEST]));
    const ml::Vector test_probability = calibrator->predict_proba(test_raw).col(1);
    const Json held_out = binary_metrics(label_values(ml::take_rows(data.labels, data.parts[TEST])), to_std(test_probability));

    // A metric that is not a number counts as not exceeding the bound, so an undefined score
    // cannot make a channel eligible.
    const auto exceeds = [](const Json& value, double bound) { return value.is_number() && value.get<double>() > bound; };
    // A coefficient of zero or less would mean that the probability does not rise with the raw
    // score, so such a channel is refused whatever its other scores are.
    const bool eligible = selected.score > kEligibleScore && calibrator->coefficients()(0) > 0.0 &&
                          exceeds(held_out["balanced_accuracy"], kEligibleScore) &&
                          exceeds(held_out["roc_auc"], kEligibleScore);

    progress("Validating " + channel + " and estimating a shuffled-label null");
    Json permutation = shuffled_label_null(data, seed, permutations);

    ChannelRecord record;
    record.estimator = selected.estimator;
    record.calibrator = calibrator;
    record.input = selected.input;
    // The width of the winner's own input. For a multiview winner it is larger than
    // vector_dimension, which covers the summary columns alone.
    record.input_dimension = x.cols();
    record.eligible = eligible;
    // Stretches the range from chance to perfect onto 0 to 1 and then limits it: 0.75 gives 0.5,
    // 0.5 gives the lower limit 0.05, and 0.97 gives 0.94, cut to 0.9.
    record.reliability = std::clamp((selected.score - 0.5) * 2.0, 0.05, 0.9);
    // The mean of 0/1 labels, so 3 positives among 12 calibration rows give 0.25.
    record.calibration_prevalence = calibration_y.cast<double>().mean();
    record.vector_dimension = data.vectors.cols();

    Json baselines = Json::object();
    // Covers the ensemble too when one was built, even if it lost.
    for (const auto& candidate : candidates) baselines[candidate.name] = Json{{"selection_balanced_accuracy", candidate.score}};
    Json& metrics = outcome.metrics;
    metrics["status"] = eligible ? "eligible_experimental" : "weak_signal";
    metrics["selected"] = selected.name;
    metrics["selection_balanced_accuracy"] = selected.score;
    metrics["baselines"] = baselines;
    metrics["held_out"] = held_out;
    metrics["partitions"] = counts;
    metrics["permutation"] = std::move(permutation);
    metrics["permutation_importance"] = importance(selected, data, rows, seed);
    metrics["label_definition"] =
        channel == "semantic" ? "calibrated relation probability >= 0.5 (word relatedness or WordNet category membership)"
                              : "target relation 0/1";
    metrics["eligibility_note"] =
        "Outer-session metrics also gate operational eligibility; promoted-model performance requires a new prospective "
        "evaluation session.";
    // A "weak_signal" channel also returns its record, with eligible set to false, so callers must
    // look at that flag and not just at whether a record exists.
    outcome.record = std::move(record);
    return outcome;
}

}  // namespace tavrin
