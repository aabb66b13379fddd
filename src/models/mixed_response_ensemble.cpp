/*
 * Blends the positive-class probabilities of several classifiers into one two-column result.
 * Construction checks the members and weights once, and prediction relies on those checks. Each
 * input row is split at a fixed column, every member scores the part it reads, and the weights
 * combine the scores. Saving and loading store the members through the registry functions, and
 * loading goes through the same constructor.
 */
#include "models/mixed_response_ensemble.hpp"

#include "core/error.hpp"
#include "ml/registry.hpp"
#include "ml/state_io.hpp"

#include <cmath>

namespace tavrin {

MixedResponseEnsemble::MixedResponseEnsemble(std::vector<Member> members, Eigen::Index vector_dimension,
                                             std::vector<double> weights)
    : members_(std::move(members)), vector_dimension_(vector_dimension), weights_(std::move(weights)) {
    if (members_.empty()) throw InvalidArgument("An ensemble needs at least one member.");
    if (weights_.size() != members_.size()) throw InvalidArgument("An ensemble needs one weight per member.");
    if (vector_dimension_ < 0) throw InvalidArgument("The ensemble's vector dimension must not be negative.");
    double total = 0.0;
    for (const double weight : weights_) {
        // The finite test is needed because NaN compares false with everything and would slip past
        // both the sign test and the sum test.
        if (!std::isfinite(weight) || weight < 0.0) {
            throw InvalidArgument("Ensemble weights must be finite and non-negative.");
        }
        total += weight;
    }
    // The tolerance absorbs rounding, as decimal weights rarely add up to exactly 1 in binary.
    if (std::abs(total - 1.0) > 1e-6) throw InvalidArgument("Ensemble weights must sum to 1.");
    for (const auto& member : members_) {
        if (member.input != "vector" && member.input != "temporal") {
            throw InvalidArgument("An ensemble member reads the \"vector\" or the \"temporal\" input.");
        }
        // The null test must come first, since is_fitted is called through the pointer.
        if (!member.estimator || !member.estimator->is_fitted()) {
            throw InvalidArgument("Ensemble members must be fitted estimators.");
        }
    }
}

ml::Matrix MixedResponseEnsemble::member_probabilities(const ml::Matrix& x) const {
    if (x.cols() < vector_dimension_) {
        throw InvalidArgument("A multiview row is shorter than the ensemble's summary vector.");
    }
    ml::Matrix out(x.rows(), static_cast<Eigen::Index>(members_.size()));
    // With a vector dimension of 3, a 10-column row gives 3 columns here and 7 to the temporal
    // part. A row of exactly 3 columns leaves the temporal part with none.
    const ml::Matrix vector_part = x.leftCols(vector_dimension_);
    const ml::Matrix temporal_part = x.rightCols(x.cols() - vector_dimension_);
    for (std::size_t m = 0; m < members_.size(); ++m) {
        // The constructor admits only two input names, so anything other than "vector" is
        // "temporal" here.
        const ml::Matrix& view = members_[m].input == "vector" ? vector_part : temporal_part;
        out.col(static_cast<Eigen::Index>(m)) = members_[m].estimator->predict_proba(view).col(1);
    }
    return out;
}

ml::Matrix MixedResponseEnsemble::predict_proba(const ml::Matrix& x) const {
    const Eigen::Map<const ml::Vector> weights(weights_.data(), static_cast<Eigen::Index>(weights_.size()));
    // Rows by members times members by one gives one probability per row. Weights 0.5 and 0.5 with
    // scores 0.75 and 0.25 give 0.5, which predict labels 1.
    const ml::Vector p = member_probabilities(x) * weights;
    ml::Matrix out(x.rows(), 2);
    out.col(0) = (1.0 - p.array()).matrix();
    out.col(1) = p;
    return out;
}

ml::Labels MixedResponseEnsemble::predict(const ml::Matrix& x) const {
    return (predict_proba(x).col(1).array() >= 0.5).cast<int>().matrix();
}

void MixedResponseEnsemble::fit(const ml::Matrix&, const ml::Labels&) {
    throw Error("The response ensemble is built from fitted members and cannot be trained itself.");
}

std::unique_ptr<ml::Classifier> MixedResponseEnsemble::clone_unfitted() const {
    throw Error("The response ensemble is built from fitted members and cannot be trained itself.");
}

// The field order here is the one load expects. The member count precedes the members so that load
// knows how many to read, and each estimator carries its type name.
void MixedResponseEnsemble::save(ml::StateWriter& writer) const {
    writer.put_int("vector_dimension", vector_dimension_);
    writer.put_reals("weights", weights_);
    writer.put_int("members", static_cast<std::int64_t>(members_.size()));
    for (const auto& member : members_) {
        writer.put_text("member_name", member.name);
        writer.put_text("member_input", member.input);
        ml::save_classifier(writer, *member.estimator);
    }
}

// The registry must hold a loader for every member type. Between 1 and 64 members are accepted.
std::unique_ptr<MixedResponseEnsemble> MixedResponseEnsemble::load(ml::StateReader& reader,
                                                                   const ml::StepRegistry& registry) {
    // Members may themselves contain estimators, so the depth is counted before any of them loads
    // and released after the last.
    reader.enter_nested();
    const auto vector_dimension = reader.get_int("vector_dimension", 0, std::int64_t{1} << 40);
    auto weights = reader.get_reals("weights");
    const auto count = reader.get_int("members", 1, 64);
    std::vector<Member> members;
    for (std::int64_t i = 0; i < count; ++i) {
        Member member;
        member.name = reader.get_text("member_name");
        member.input = reader.get_text("member_input");
        member.estimator = registry.load_classifier(reader);
        members.push_back(std::move(member));
    }
    reader.leave_nested();
    // The constructor also catches mismatched weight and member counts and unfitted members. Its
    // argument errors are rethrown as corrupted state, because here the bad values came from the
    // saved data and not from the caller.
    try {
        return std::make_unique<MixedResponseEnsemble>(std::move(members), vector_dimension, std::move(weights));
    } catch (const InvalidArgument& error) {
        ml::fail_corrupted_state(error.what());
    }
}

}  // namespace tavrin
