#pragma once

#include "ml/class_weights.hpp"
#include "ml/estimator.hpp"

namespace tavrin::ml {

class StateReader;

struct LogisticRegressionParams {
    double c = 1.0;               // inverse strength of the L2 penalty ½‖w‖² / C
    int max_iterations = 100;     // L-BFGS iteration cap
    ClassWeight class_weight = ClassWeight::None;
    double tolerance = 1e-9;      // gradient norm of the weight-normalised objective at which to stop
};

// Binary L2 logistic regression: minimises Σ sᵢ·logloss(yᵢ, w·xᵢ + b) + ½‖w‖² / C with the
// intercept b left unpenalised, by L-BFGS. Deterministic: no random draws.
class LogisticRegression final : public Classifier {
public:
    explicit LogisticRegression(LogisticRegressionParams params = {});

    void fit(const Matrix& x, const Labels& y) override;
    Matrix predict_proba(const Matrix& x) const override;
    bool has_decision_function() const override { return true; }
    Vector decision_function(const Matrix& x) const override;

    bool is_fitted() const override { return fitted_; }
    std::unique_ptr<Classifier> clone_unfitted() const override { return std::make_unique<LogisticRegression>(params_); }
    std::string type_name() const override { return "logistic_regression"; }
    void save(StateWriter& writer) const override;
    static std::unique_ptr<LogisticRegression> load(StateReader& reader);

    const LogisticRegressionParams& params() const { return params_; }
    const Vector& coefficients() const { return coefficients_; }
    double intercept() const { return intercept_; }
    int iterations() const { return iterations_; }

private:
    LogisticRegressionParams params_;
    bool fitted_ = false;
    Vector coefficients_;
    double intercept_ = 0.0;
    int iterations_ = 0;
};

// Two-column probabilities [1 − σ(z), σ(z)] of decision values z, computed without overflow.
Matrix logistic_probabilities(const Vector& decision);

}  // namespace tavrin::ml
