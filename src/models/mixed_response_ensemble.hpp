#pragma once

#include "ml/estimator.hpp"

#include <memory>
#include <string>
#include <vector>

namespace tavrin::ml {
class StateReader;
class StepRegistry;
}  // namespace tavrin::ml

namespace tavrin {

// A weighted mean of already fitted classifiers that read different views of one "multiview" row:
// the leading `vector_dimension` columns (the summary vector) or the remaining columns (the
// resampled temporal vector). It has no training step of its own.
class MixedResponseEnsemble final : public ml::Classifier {
public:
    struct Member {
        std::string name;                               // candidate name
        std::string input;                              // "vector" or "temporal"
        std::shared_ptr<const ml::Classifier> estimator;  // fitted
    };

    // Weights must be finite, non-negative, one per member, and sum to 1.
    MixedResponseEnsemble(std::vector<Member> members, Eigen::Index vector_dimension, std::vector<double> weights);

    // Rows × members: each member's positive-class probability, in member order.
    ml::Matrix member_probabilities(const ml::Matrix& x) const;
    ml::Matrix predict_proba(const ml::Matrix& x) const override;
    // 1 where the weighted probability is at least one half.
    ml::Labels predict(const ml::Matrix& x) const override;

    // Refused: the members are fitted by the trainer before the ensemble is built.
    void fit(const ml::Matrix& x, const ml::Labels& y) override;
    bool is_fitted() const override { return true; }
    std::unique_ptr<ml::Classifier> clone_unfitted() const override;
    std::string type_name() const override { return "mixed_response_ensemble"; }
    void save(ml::StateWriter& writer) const override;
    static std::unique_ptr<MixedResponseEnsemble> load(ml::StateReader& reader, const ml::StepRegistry& registry);

    const std::vector<Member>& members() const { return members_; }
    Eigen::Index vector_dimension() const { return vector_dimension_; }
    const std::vector<double>& weights() const { return weights_; }

private:
    std::vector<Member> members_;
    Eigen::Index vector_dimension_;
    std::vector<double> weights_;
};

}  // namespace tavrin
