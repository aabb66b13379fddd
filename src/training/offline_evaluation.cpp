/*
 * Tests the logistic baseline on groups of trials it was not trained on, and measures what each
 * family of features adds. Both entry points first reduce the trials to usable rows, then check
 * the row count, the number of groups and the classes, and report a status instead of failing when
 * the data fall short. The held-out session is that of the last usable trial, so callers must pass
 * trials with the oldest session first.
 */
#include "training/offline_evaluation.hpp"

#include "core/error.hpp"
#include "ml/group_splits.hpp"
#include "models/response_model.hpp"
#include "research/exploratory_analyses.hpp"
#include "research/metrics.hpp"
#include "training/candidate_estimators.hpp"

#include <algorithm>
#include <array>

namespace tavrin {

namespace {

constexpr std::size_t kMinRows = 12;

// The pointers refer to the caller's trials, which must outlive this object. Entry i of trials
// belongs to row i of x and y.
struct Rows {
    ml::Matrix x;
    ml::Labels y;
    std::vector<const TrainingTrial*> trials;
};

Rows usable_rows(const std::vector<TrainingTrial>& trials, const std::string& channel) {
    Rows rows;
    for (const auto& trial : trials) {
        // Filtering comes first, so the matrices are sized for the kept trials and the label can
        // be dereferenced below without another check.
        if (label_field(trial, channel) && trial.quality >= MIN_RESPONSE_QUALITY) rows.trials.push_back(&trial);
    }
    // Without this return, front() would be called on an empty vector; x and y stay empty.
    if (rows.trials.empty()) return rows;
    const auto width = static_cast<Eigen::Index>(rows.trials.front()->vector.size());
    rows.x.resize(static_cast<Eigen::Index>(rows.trials.size()), width);
    rows.y.resize(static_cast<Eigen::Index>(rows.trials.size()));
    for (Eigen::Index i = 0; i < rows.x.rows(); ++i) {
        const TrainingTrial& trial = *rows.trials[static_cast<std::size_t>(i)];
        // The first kept trial sets the width; a different length would not fit the matrix row.
        if (static_cast<Eigen::Index>(trial.vector.size()) != width) {
            throw Error("Training trials have summary vectors of different lengths.");
        }
        rows.x.row(i) = Eigen::Map<const Eigen::VectorXf>(trial.vector.data(), width).cast<double>().transpose();
        rows.y(i) = *label_field(trial, channel) >= 0.5 ? 1 : 0;
    }
    return rows;
}

bool has_both_classes(const ml::Labels& y) { return (y.array() == 1).any() && (y.array() == 0).any(); }

std::vector<double> as_doubles(const ml::Labels& y) {
    std::vector<double> out(static_cast<std::size_t>(y.size()));
    for (Eigen::Index i = 0; i < y.size(); ++i) out[static_cast<std::size_t>(i)] = y(i);
    return out;
}

// Fits a fresh model for one fold. A fold lacking a class on either side gets its own status,
// while the other folds are still evaluated and the overall report stays "complete".
Json fold_result(const Rows& rows, const ml::GroupFold& fold, std::uint64_t seed) {
    const ml::Labels train_y = ml::take_rows(rows.y, fold.train_rows);
    const ml::Labels test_y = ml::take_rows(rows.y, fold.test_rows);
    if (!has_both_classes(train_y) || !has_both_classes(test_y)) return Json{{"status", "insufficient_classes"}};
    auto model = logistic_candidate(seed);
    model->fit(ml::take_rows(rows.x, fold.train_rows), train_y);
    // Column 1 holds the probability of class 1, the one that binary_metrics is given.
    const ml::Vector p = model->predict_proba(ml::take_rows(rows.x, fold.test_rows)).col(1);
    Json out = Json::object();
    out["train_groups"] = fold.train_groups;
    out["test_groups"] = fold.test_groups;
    out["metrics"] = binary_metrics(as_doubles(test_y), std::vector<double>(p.data(), p.data() + p.size()));
    return out;
}

}  // namespace

Json evaluate_trials(const std::vector<TrainingTrial>& trials, const std::string& scheme, const std::string& channel,
                     std::uint64_t seed) {
    // Checked before any work, so an unknown scheme is an error even when there are too few
    // trials.
    if (scheme != "trial" && scheme != "session" && scheme != "loso") {
        throw InvalidArgument("Scheme must be trial, session or loso");
    }
    const Rows rows = usable_rows(trials, channel);
    if (rows.trials.size() < kMinRows) return Json{{"status", "insufficient"}, {"trials", rows.trials.size()}};
    std::vector<std::string> groups;
    for (const auto* trial : rows.trials) {
        // Trial numbers can repeat between sessions, so the session id is put in front: trial 3 of
        // sessions a and b becomes "a:3" and "b:3", two separate groups.
        groups.push_back(scheme == "trial" ? trial->session_id + ":" + trial->trial_id : trial->session_id);
    }
    // With a single group, holding it out would leave nothing to train on.
    if (ml::distinct_groups(groups).size() < 2) {
        return Json{{"status", "insufficient"}, {"reason", "Two independent groups are required"}};
    }
    std::vector<ml::GroupFold> folds;
    if (scheme == "loso") folds = ml::leave_one_group_out(groups);
    // groups follows the order of the trials, so its last entry is the most recent session when
    // the trials are sorted by age.
    if (scheme == "session") folds.push_back(ml::hold_out_groups(groups, {groups.back()}));
    // The seed fixes which quarter of the groups is held out, so a repeated call gives the same
    // split.
    if (scheme == "trial") folds.push_back(ml::group_shuffle_split(groups, 0.25, seed));
    Json results = Json::array();
    for (const auto& fold : folds) results.push_back(fold_result(rows, fold, seed));
    Json out = Json::object();
    out["status"] = "complete";
    out["scheme"] = scheme;
    out["folds"] = std::move(results);
    out["model"] = "logistic baseline";
    out["note"] = "Held-out baseline probabilities are uncalibrated. Trial-held-out validation can retain session "
                  "confounds; later-session results are stronger.";
    return out;
}

std::string feature_family(const std::string& name) {
    // Matches a part anywhere in the name, not just at its start.
    const auto has = [&](std::initializer_list<const char*> parts) {
        return std::any_of(parts.begin(), parts.end(), [&](const char* part) { return name.find(part) != std::string::npos; });
    };
    // Tested first so that a name such as "flow_mouth" counts as optical flow and not as mouth.
    // Changing the order of these tests moves features between families.
    if (has({"flow_"})) return "optical_flow";
    if (has({"eye", "ear", "blink", "gaze", "iris", "fixation"})) return "eyes";
    if (has({"mouth", "lip", "chin", "jaw"})) return "mouth";
    if (has({"head_"})) return "head";
    return "landmarks";
}

Json run_feature_ablations(const std::vector<TrainingTrial>& trials, const std::string& channel, std::uint64_t seed) {
    const Rows rows = usable_rows(trials, channel);
    std::vector<std::string> sessions;
    for (const auto* trial : rows.trials) sessions.push_back(trial->session_id);
    // This also covers the case of no usable rows, which would make the back() and front() calls
    // below invalid.
    if (rows.trials.size() < kMinRows || ml::distinct_groups(sessions).size() < 2) return Json{{"status", "insufficient"}};
    const ml::GroupFold fold = ml::hold_out_groups(sessions, {sessions.back()});
    const ml::Labels train_y = ml::take_rows(rows.y, fold.train_rows);
    const ml::Labels test_y = ml::take_rows(rows.y, fold.test_rows);
    if (!has_both_classes(train_y) || !has_both_classes(test_y)) return Json{{"status", "insufficient_classes"}};
    const auto& names = rows.trials.front()->feature_names;
    // Columns are assigned to families by the position of their names, so a list of another length
    // would label the wrong columns.
    if (!names || static_cast<Eigen::Index>(names->size()) != rows.x.cols()) {
        return Json{{"status", "unavailable"}, {"reason", "Named feature schema required"}};
    }
    // The names must match the results of feature_family exactly; a column whose family is not
    // listed here would be left out of the ablation without notice.
    FeatureGroups families{{"eyes", {}}, {"mouth", {}}, {"head", {}}, {"optical_flow", {}}, {"landmarks", {}}};
    for (std::size_t c = 0; c < names->size(); ++c) {
        const std::string family = feature_family((*names)[c]);
        for (auto& [name, columns] : families) {
            if (name == family) columns.push_back(static_cast<Eigen::Index>(c));
        }
    }
    // Training and test rows come from the same fold for each family, so the differences between
    // results come from the columns.
    return feature_ablation(*logistic_candidate(seed), ml::take_rows(rows.x, fold.train_rows), train_y,
                            ml::take_rows(rows.x, fold.test_rows), test_y, families);
}

}  // namespace tavrin
