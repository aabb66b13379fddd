#pragma once

#include "ml/estimator.hpp"

namespace tavrin::ml {

class StateReader;

// Centres each column on its training mean and divides by its population standard deviation;
// a constant column keeps scale 1 so it maps to 0 instead of dividing by zero.
class StandardScaler final : public Transformer {
public:
    void fit(const Matrix& x) override;
    Matrix transform(const Matrix& x) const override;

    bool is_fitted() const override { return fitted_; }
    std::unique_ptr<Transformer> clone_unfitted() const override { return std::make_unique<StandardScaler>(); }
    std::string type_name() const override { return "standard_scaler"; }
    void save(StateWriter& writer) const override;
    static std::unique_ptr<StandardScaler> load(StateReader& reader);

    const Vector& mean() const { return mean_; }
    const Vector& scale() const { return scale_; }

private:
    bool fitted_ = false;
    Vector mean_;
    Vector scale_;
};

}  // namespace tavrin::ml
