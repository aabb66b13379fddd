#pragma once

#include "ml/estimator.hpp"

#include <cstdint>

namespace tavrin::ml {

class StateReader;

enum class MlpSolver { Adam, Lbfgs };

struct MlpParams {
    int hidden_units = 100;
    double alpha = 1e-4;          // L2 penalty on the weights (not the biases)
    int max_iterations = 200;     // epochs for Adam, iterations for L-BFGS
    MlpSolver solver = MlpSolver::Adam;
    std::uint64_t seed = 0;
    double learning_rate = 1e-3;  // Adam step size
    int batch_size = 200;         // Adam mini-batch rows (capped at the row count)
    double tolerance = 1e-4;      // Adam: loss improvement that counts; L-BFGS: gradient norm
    int epochs_without_improvement = 10;
};

// One hidden ReLU layer and a logistic output unit, trained on the mean log loss plus
// ½·alpha·‖W‖² / rows. Weights start Glorot-uniform from the seed; Adam shuffles the rows each
// epoch with the same generator and stops once the training loss has not improved by `tolerance`
// for more than `epochs_without_improvement` epochs.
class MlpClassifier final : public Classifier {
public:
    explicit MlpClassifier(MlpParams params = {});

    void fit(const Matrix& x, const Labels& y) override;
    Matrix predict_proba(const Matrix& x) const override;

    bool is_fitted() const override { return fitted_; }
    std::unique_ptr<Classifier> clone_unfitted() const override { return std::make_unique<MlpClassifier>(params_); }
    std::string type_name() const override { return "mlp"; }
    void save(StateWriter& writer) const override;
    static std::unique_ptr<MlpClassifier> load(StateReader& reader);

    const MlpParams& params() const { return params_; }
    int iterations() const { return iterations_; }
    double final_loss() const { return final_loss_; }

private:
    MlpParams params_;
    bool fitted_ = false;
    Eigen::Index columns_ = 0;
    // Flat parameters: hidden weights (columns × units, column-major), hidden biases, output
    // weights, output bias.
    Vector theta_;
    int iterations_ = 0;
    double final_loss_ = 0.0;
};

}  // namespace tavrin::ml
