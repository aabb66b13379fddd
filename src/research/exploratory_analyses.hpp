#pragma once

#include "core/json.hpp"
#include "ml/estimator.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavrin {

// Exploratory analyses: every result carries its method and limitation texts, because none of
// them is evidence for model selection or for a semantic cause. Estimators are given unfitted;
// each fit uses a fresh copy, so the given estimator never changes.

// Balanced accuracy of a fixed classifier against a null of labels shuffled within groups
// (training labels first, then test labels, from one generator seeded with `seed`).
Json permutation_test(const ml::Classifier& estimator, const ml::Matrix& x_train, const ml::Labels& y_train,
                      const ml::Matrix& x_test, const ml::Labels& y_test,
                      const std::vector<std::string>& train_groups = {}, const std::vector<std::string>& test_groups = {},
                      int repeats = 99, std::uint64_t seed = 42);

// Partial Pearson correlation of proximity and response after a constant, the confound columns
// and one indicator per session beyond the first, with a within-session Freedman-Lane residual
// permutation. Confounds are n × k (k may be 0); sessions default to one group.
Json gradient_analysis(const std::vector<double>& proximity, const std::vector<double>& response,
                       const std::optional<ml::Matrix>& confounds = std::nullopt,
                       const std::optional<std::vector<std::string>>& sessions = std::nullopt, int repeats = 999,
                       std::uint64_t seed = 42);

// Retrains without each group of feature columns in turn and scores on the same held-out rows.
using FeatureGroups = std::vector<std::pair<std::string, std::vector<Eigen::Index>>>;
Json feature_ablation(const ml::Classifier& estimator, const ml::Matrix& x_train, const ml::Labels& y_train,
                      const ml::Matrix& x_test, const ml::Labels& y_test, const FeatureGroups& groups);

// Ranking metrics per condition ("strategy", else "condition", else "unspecified"), in ascending
// condition order.
Json compare_conditions(const std::vector<Json>& results);

}  // namespace tavrin
