#pragma once

#include "ml/class_weights.hpp"
#include "ml/estimator.hpp"

#include <cstdint>
#include <vector>

namespace tavrin::ml {

class StateReader;

struct RandomForestParams {
    int trees = 100;
    int max_depth = 0;          // 0: grow until leaves are pure or too small
    int min_samples_leaf = 1;   // distinct training rows each leaf must hold
    ClassWeight class_weight = ClassWeight::None;
    std::uint64_t seed = 0;
};

// Bagged CART trees on weighted Gini impurity. Each tree sees a bootstrap sample (drawn rows
// weighted by their multiplicity times the class weight of the full training set) and tries
// ⌊√features⌋ non-constant features at every split. The probability of class 1 is the mean of the
// trees' leaf class fractions.
class RandomForestClassifier final : public Classifier {
public:
    explicit RandomForestClassifier(RandomForestParams params = {});

    void fit(const Matrix& x, const Labels& y) override;
    Matrix predict_proba(const Matrix& x) const override;

    bool is_fitted() const override { return !roots_.empty(); }
    std::unique_ptr<Classifier> clone_unfitted() const override { return std::make_unique<RandomForestClassifier>(params_); }
    std::string type_name() const override { return "random_forest"; }
    void save(StateWriter& writer) const override;
    static std::unique_ptr<RandomForestClassifier> load(StateReader& reader);

    const RandomForestParams& params() const { return params_; }
    std::size_t node_count() const { return features_.size(); }

private:
    RandomForestParams params_;
    Eigen::Index columns_ = 0;
    // Nodes of all trees in one flat table; a leaf has feature -1 and children -1.
    std::vector<std::int64_t> roots_;
    std::vector<std::int64_t> features_;
    std::vector<double> thresholds_;
    std::vector<std::int64_t> left_;
    std::vector<std::int64_t> right_;
    std::vector<double> positive_fraction_;

    friend class TreeBuilder;
};

}  // namespace tavrin::ml
