/*
 * Runs four analyses on prepared data and returns each one as a Json object. The two classifier
 * analyses score through one helper that refits a clone per call, so their scores differ only
 * through the labels or columns passed in. The permutation test and the partial correlation each
 * build a null distribution from a seeded generator and turn it into a p-value with the same
 * add-one formula. The condition comparison only sorts results into groups and hands each group to
 * the ranking metrics. No state is kept between calls.
 */
#include "research/exploratory_analyses.hpp"

#include "core/error.hpp"
#include "core/random.hpp"
#include "ml/group_splits.hpp"
#include "ml/metrics.hpp"
#include "research/metrics.hpp"

#include <Eigen/QR>

#include <algorithm>
#include <cmath>
#include <map>

namespace tavrin {

namespace {

// A residual vector whose standard deviation falls below this counts as constant, because a
// correlation would then divide rounding noise by rounding noise.
constexpr double kMinSpread = 1e-12;

double fitted_score(const ml::Classifier& estimator, const ml::Matrix& x_train, const ml::Labels& y_train,
                    const ml::Matrix& x_test, const ml::Labels& y_test) {
    auto model = estimator.clone_unfitted();
    model->fit(x_train, y_train);
    return ml::balanced_accuracy(y_test, model->predict(x_test));
}

// Counts the observed value as one more draw, so the result can never be 0: with 99 shuffles of
// which 4 reach the observed value, p = (1 + 4) / (1 + 99) = 0.05. With no draws there is nothing
// to estimate from, and the result is a JSON null.
Json p_value_or_null(int at_least, std::size_t count) {
    if (count == 0) return nullptr;
    return (1.0 + at_least) / (1.0 + static_cast<double>(count));
}

// Divides by n, not n - 1. The value is only compared with kMinSpread, not reported.
double population_std(const Eigen::VectorXd& v) { return std::sqrt((v.array() - v.mean()).square().mean()); }

// Divides by zero when either vector is constant, so gradient_analysis checks the spread of both
// arguments before each call.
double pearson(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
    const Eigen::ArrayXd da = a.array() - a.mean();
    const Eigen::ArrayXd db = b.array() - b.mean();
    return (da * db).sum() / std::sqrt(da.square().sum() * db.square().sum());
}

// Replaces the values of each session (ascending) by a random permutation of themselves.
void shuffle_within(Eigen::VectorXd& values, const std::vector<std::string>& groups, Random& rng) {
    // Visiting the group names in sorted order fixes which draws of the generator each group
    // receives, which keeps the result repeatable for a given seed.
    std::vector<std::string> names = groups;
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    for (const auto& name : names) {
        std::vector<Eigen::Index> positions;
        for (std::size_t i = 0; i < groups.size(); ++i) {
            if (groups[i] == name) positions.push_back(static_cast<Eigen::Index>(i));
        }
        const auto order = rng.permutation(positions.size());
        // A copy is needed because the loop writes to the same positions it takes values from.
        // With positions {1, 4} and order {1, 0}, rows 1 and 4 swap their values and all other
        // rows stay as they are.
        const Eigen::VectorXd original = values(positions);
        for (std::size_t k = 0; k < positions.size(); ++k) values(positions[k]) = original(static_cast<Eigen::Index>(order[k]));
    }
}

}  // namespace

// The test is one-sided: only shuffled scores at or above the observed one count against it. Every
// repeat refits the classifier, so the default of 99 repeats costs 100 fits. Zero or negative
// repeats still give the observed score, with an empty null and a null p-value.
Json permutation_test(const ml::Classifier& estimator, const ml::Matrix& x_train, const ml::Labels& y_train,
                      const ml::Matrix& x_test, const ml::Labels& y_test, const std::vector<std::string>& train_groups,
                      const std::vector<std::string>& test_groups, int repeats, std::uint64_t seed) {
    const double observed = fitted_score(estimator, x_train, y_train, x_test, y_test);
    Random rng(seed);
    Json null_scores = Json::array();
    int at_least = 0;
    for (int k = 0; k < std::max(0, repeats); ++k) {
        // Each repeat starts from the given labels, not from the previous shuffle. The features
        // stay in place, so only the link between rows and labels is broken.
        ml::Labels train = y_train;
        ml::Labels test = y_test;
        ml::shuffle_within_groups(train, train_groups, rng);
        ml::shuffle_within_groups(test, test_groups, rng);
        const double score = fitted_score(estimator, x_train, train, x_test, test);
        null_scores.push_back(score);
        // Ties count as reaching the observed score. Balanced accuracy takes few distinct values
        // on a small test set, so leaving ties out would make the p-value too small.
        if (score >= observed) ++at_least;
    }
    Json out = Json::object();
    // The size must be read before null_scores is moved into the result below.
    const std::size_t count = null_scores.size();
    out["observed_balanced_accuracy"] = observed;
    out["null_scores"] = std::move(null_scores);
    out["permutations"] = count;
    out["p_value"] = p_value_or_null(at_least, count);
    out["method"] = "Independent within-session label permutation in fit/test partitions; refit fixed estimator each repeat.";
    out["limitation"] = "Conditional exploratory p-value; pipeline-selection multiplicity is not corrected.";
    return out;
}

// Removes the nuisance columns from both vectors by least squares, correlates what is left, and
// compares that with correlations from shuffled response residuals. The status is "insufficient",
// "unavailable" or "exploratory", and only the last comes with a correlation and a p-value, so
// callers must look at it first.
Json gradient_analysis(const std::vector<double>& proximity, const std::vector<double>& response,
                       const std::optional<ml::Matrix>& confounds, const std::optional<std::vector<std::string>>& sessions,
                       int repeats, std::uint64_t seed) {
    if (proximity.size() != response.size()) throw InvalidArgument("Proximity and response must be matching vectors.");
    const auto n_all = static_cast<Eigen::Index>(proximity.size());
    if ((confounds && confounds->rows() != n_all) || (sessions && static_cast<Eigen::Index>(sessions->size()) != n_all)) {
        throw InvalidArgument("Confounds and session groups must align with observations.");
    }
    const Eigen::Index k = confounds ? confounds->cols() : 0;
    std::vector<Eigen::Index> kept;
    for (Eigen::Index i = 0; i < n_all; ++i) {
        const auto u = static_cast<std::size_t>(i);
        bool finite = std::isfinite(proximity[u]) && std::isfinite(response[u]);
        // One non-finite confound drops the whole row. collect_feature_relation relies on this
        // when it stores NaN for a missing window quality.
        if (confounds) finite = finite && confounds->row(i).allFinite();
        if (finite) kept.push_back(i);
    }
    const auto n = static_cast<Eigen::Index>(kept.size());
    const auto excluded = n_all - n;
    if (n < 8) return Json{{"status", "insufficient"}, {"n", n}, {"excluded", excluded}};

    std::vector<std::string> groups;
    // Without sessions all rows share one name, so they form a single group and add no indicator
    // column.
    for (const auto i : kept) groups.push_back(sessions ? (*sessions)[static_cast<std::size_t>(i)] : std::string());
    std::vector<std::string> distinct = groups;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());

    // The first session is the baseline without a column, since a full set of indicators would add
    // up to the constant column. With 2 confounds and 3 sessions there are 1 + 2 + 3 - 1 = 5
    // columns, the indicators being columns 3 and 4.
    Eigen::MatrixXd design(n, 1 + k + static_cast<Eigen::Index>(distinct.size()) - 1);
    Eigen::VectorXd x(n);
    Eigen::VectorXd y(n);
    for (Eigen::Index r = 0; r < n; ++r) {
        const Eigen::Index i = kept[static_cast<std::size_t>(r)];
        x(r) = proximity[static_cast<std::size_t>(i)];
        y(r) = response[static_cast<std::size_t>(i)];
        design(r, 0) = 1.0;
        if (k > 0) design.row(r).segment(1, k) = confounds->row(i);
        for (std::size_t s = 1; s < distinct.size(); ++s) {
            design(r, 1 + k + static_cast<Eigen::Index>(s) - 1) = groups[static_cast<std::size_t>(r)] == distinct[s] ? 1.0 : 0.0;
        }
    }
    // This decomposition finds the numerical rank, so constant or collinear confounds are allowed:
    // they do not raise the rank and do not change the residuals.
    const Eigen::CompleteOrthogonalDecomposition<Eigen::MatrixXd> solver(design);
    const Eigen::Index rank = solver.rank();
    // Leaves at least 3 residual degrees of freedom, counted as n - rank - 1. With rank 5, 8 rows
    // are refused and 9 are accepted.
    if (n <= rank + 3) return Json{{"status", "insufficient"}, {"n", n}, {"reason", "Insufficient residual degrees of freedom."}};
    const auto residual = [&](const Eigen::VectorXd& v) -> Eigen::VectorXd { return v - design * solver.solve(v); };
    const Eigen::VectorXd rx = residual(x);
    const Eigen::VectorXd ry = residual(y);
    // This happens, for example, when the proximity is itself a linear combination of the nuisance
    // columns.
    if (population_std(rx) < kMinSpread || population_std(ry) < kMinSpread) {
        return Json{{"status", "unavailable"}, {"n", n}, {"reason", "No residual variance after adjustment."}};
    }
    const double observed = pearson(rx, ry);

    Random rng(seed);
    std::vector<double> null_values;
    for (int r = 0; r < std::max(0, repeats); ++r) {
        Eigen::VectorXd shuffled = ry;
        shuffle_within(shuffled, groups, rng);
        // Shuffled residuals are no longer orthogonal to the design, so they are adjusted again
        // before being correlated. Adding the fitted part of the response back first would change
        // nothing, because this step would remove it.
        const Eigen::VectorXd again = residual(shuffled);
        // Shuffles without spread are skipped, so the reported number of permutations can be lower
        // than the number of repeats.
        if (population_std(again) > kMinSpread) null_values.push_back(pearson(rx, again));
    }
    // Absolute values make this test two-sided: a shuffled -0.4 counts against an observed 0.3.
    const int at_least = static_cast<int>(std::count_if(null_values.begin(), null_values.end(),
                                                        [&](double r) { return std::abs(r) >= std::abs(observed); }));
    Json out = Json::object();
    out["status"] = "exploratory";
    out["n"] = n;
    out["excluded"] = excluded;
    out["partial_correlation"] = observed;
    out["partial_r_squared"] = observed * observed;
    out["p_value"] = p_value_or_null(at_least, null_values.size());
    out["permutations"] = null_values.size();
    // Counts the confound columns only, not the constant or the session indicators, which do enter
    // the rank.
    out["nuisance_columns"] = k;
    out["sessions"] = distinct.size();
    out["residual_degrees_of_freedom"] = n - rank - 1;
    out["method"] = "Partial Pearson correlation; within-session Freedman-Lane residual permutation.";
    out["limitation"] = "Exploratory association, no causal inference. Unmeasured visual and movement confounds may "
                        "remain. Repeated observations may not be exchangeable.";
    return out;
}

// A negative change_from_full means the score dropped without the group: 0.70 against a reference
// of 0.75 gives -0.05. Each group is removed from the full set on its own, so removals do not add
// up over the loop.
Json feature_ablation(const ml::Classifier& estimator, const ml::Matrix& x_train, const ml::Labels& y_train,
                      const ml::Matrix& x_test, const ml::Labels& y_test, const FeatureGroups& groups) {
    const double reference = fitted_score(estimator, x_train, y_train, x_test, y_test);
    Json ablations = Json::object();
    for (const auto& [name, removed] : groups) {
        std::vector<Eigen::Index> retained;
        for (Eigen::Index c = 0; c < x_train.cols(); ++c) {
            // Listed indices that match no column have no effect, and duplicates do no harm.
            if (std::find(removed.begin(), removed.end(), c) == removed.end()) retained.push_back(c);
        }
        // A group that covers every column leaves nothing to fit, so it is recorded as unavailable
        // and the remaining groups still run.
        if (retained.empty()) {
            ablations[name] = Json{{"status", "unavailable"}, {"reason", "No features remain."}};
            continue;
        }
        const double score = fitted_score(estimator, x_train(Eigen::all, retained), y_train, x_test(Eigen::all, retained), y_test);
        ablations[name] = Json{{"balanced_accuracy", score}, {"change_from_full", score - reference}, {"removed_columns", removed}};
    }
    Json out = Json::object();
    out["full_balanced_accuracy"] = reference;
    out["ablations"] = std::move(ablations);
    out["note"] = "Exploratory comparisons on a shared held-out set; not model-selection evidence.";
    return out;
}

Json compare_conditions(const std::vector<Json>& results) {
    std::map<std::string, std::vector<Json>> by_condition;
    for (const Json& result : results) {
        std::string condition = "unspecified";
        for (const char* key : {"strategy", "condition"}) {
            // A key whose value is not a string is passed over, so a result with a numeric
            // "strategy" can still be grouped by its "condition".
            if (result.is_object() && result.contains(key) && result[key].is_string()) {
                condition = result[key].get<std::string>();
                break;
            }
        }
        by_condition[condition].push_back(result);
    }
    Json out = Json::object();
    for (const auto& [condition, members] : by_condition) out[condition] = ranking_metrics(members);
    return out;
}

}  // namespace tavrin
