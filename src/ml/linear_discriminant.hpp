#pragma once

#include "ml/estimator.hpp"

namespace tavrin::ml {

class StateReader;

// Two-class linear discriminant analysis, least-squares solver: each class covariance is the
// Ledoit-Wolf shrunk covariance of its standardised rows, scaled back; the pooled covariance is
// their prior-weighted sum. Priors are the class shares of the training rows.
class LinearDiscriminantAnalysis final : public Classifier {
public:
    void fit(const Matrix& x, const Labels& y) override;
    Matrix predict_proba(const Matrix& x) const override;
    bool has_decision_function() const override { return true; }
    Vector decision_function(const Matrix& x) const override;

    bool is_fitted() const override { return fitted_; }
    std::unique_ptr<Classifier> clone_unfitted() const override { return std::make_unique<LinearDiscriminantAnalysis>(); }
    std::string type_name() const override { return "linear_discriminant_analysis"; }
    void save(StateWriter& writer) const override;
    static std::unique_ptr<LinearDiscriminantAnalysis> load(StateReader& reader);

    const Vector& coefficients() const { return coefficients_; }
    double intercept() const { return intercept_; }

private:
    bool fitted_ = false;
    Vector coefficients_;
    double intercept_ = 0.0;
};

// The minimum-norm least-squares solution of A·X = B for a symmetric positive semi-definite A:
// a Cholesky solve when A is well conditioned, else a pseudo-inverse that drops eigenvalues below
// machine precision times the size times the largest eigenvalue.
Matrix solve_symmetric_least_squares(const Matrix& a, const Matrix& b);

}  // namespace tavrin::ml
