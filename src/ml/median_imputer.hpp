#pragma once

#include "ml/estimator.hpp"

namespace tavrin::ml {

class StateReader;

// Replaces every non-finite entry by its column's median over the finite training values. A
// column with no finite training value is kept and filled with 0, so the output width always
// equals the input width.
class MedianImputer final : public Transformer {
public:
    void fit(const Matrix& x) override;
    Matrix transform(const Matrix& x) const override;

    bool is_fitted() const override { return fitted_; }
    std::unique_ptr<Transformer> clone_unfitted() const override { return std::make_unique<MedianImputer>(); }
    std::string type_name() const override { return "median_imputer"; }
    void save(StateWriter& writer) const override;
    static std::unique_ptr<MedianImputer> load(StateReader& reader);

    const Vector& statistics() const { return statistics_; }

private:
    bool fitted_ = false;
    Vector statistics_;
};

// Median of the finite values, or NaN when there are none (average of the two middle values for
// an even count).
double finite_median(const double* values, Eigen::Index count, Eigen::Index stride = 1);

}  // namespace tavrin::ml
