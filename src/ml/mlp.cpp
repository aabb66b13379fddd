/*
 * Trains and evaluates a binary classifier with one hidden ReLU layer, keeping its weights and
 * biases in one flat vector so that both optimisers can treat them as a single point. Fitting
 * draws a random start, then either hands the full-data loss to the L-BFGS minimiser or runs Adam
 * over shuffled mini-batches; both get value and gradient from the same function. Prediction
 * repeats the forward pass on the stored vector and turns the decision values into probabilities.
 * Saved state carries the settings, and the vector only once fitted. The vector's layout is shared
 * by the reading, gradient and initialisation code, so those must change together.
 */
#include "ml/mlp.hpp"

#include "core/random.hpp"
#include "ml/logistic_regression.hpp"
#include "ml/quasi_newton.hpp"
#include "ml/state_io.hpp"

#include <cmath>
#include <limits>
#include <numeric>

namespace tavrin::ml {
namespace {

// Views of the flat parameter vector.
struct Layers {
    // The maps own nothing: they point into the vector given to layers_of and hold only while it
    // lives and keeps its size. The output bias is a copy.
    Eigen::Map<const Matrix> hidden_weights;
    Eigen::Map<const Vector> hidden_bias;
    Eigen::Map<const Vector> output_weights;
    double output_bias;
};

// One weight per input and unit, one bias and one output weight per unit, and one output bias: 3
// inputs and 2 units need 6 + 4 + 1 = 11.
Eigen::Index parameter_count(Eigen::Index inputs, Eigen::Index units) { return inputs * units + 2 * units + 1; }

// With 3 inputs and 2 units the hidden weights take entries 0 to 5, the hidden biases 6 and 7, the
// output weights 8 and 9, and the output bias entry 10.
Layers layers_of(const Vector& theta, Eigen::Index inputs, Eigen::Index units) {
    const double* data = theta.data();
    return {Eigen::Map<const Matrix>(data, inputs, units), Eigen::Map<const Vector>(data + inputs * units, units),
            Eigen::Map<const Vector>(data + inputs * units + units, units), data[inputs * units + 2 * units]};
}

// The forward pass must stay the same as the one in loss_and_gradient, or predictions would come
// from a different network than the one trained.
Vector decision_values(const Vector& theta, const Matrix& x, Eigen::Index units) {
    const Layers layers = layers_of(theta, x.cols(), units);
    const Matrix hidden = ((x * layers.hidden_weights).rowwise() + layers.hidden_bias.transpose()).cwiseMax(0.0);
    return (hidden * layers.output_weights).array() + layers.output_bias;
}

// Mean log loss of the rows plus the scaled L2 penalty, and its gradient.
double loss_and_gradient(const Vector& theta, const Matrix& x, const Eigen::ArrayXd& y, Eigen::Index units, double alpha,
                         Vector& gradient) {
    const Eigen::Index inputs = x.cols();
    const double rows = static_cast<double>(x.rows());
    const Layers layers = layers_of(theta, inputs, units);
    const Matrix hidden = ((x * layers.hidden_weights).rowwise() + layers.hidden_bias.transpose()).cwiseMax(0.0);
    const Eigen::ArrayXd z = (hidden * layers.output_weights).array() + layers.output_bias;
    // log(1 + exp(t)) with t = ±z, stable for large |z|.
    const Eigen::ArrayXd t = (1.0 - 2.0 * y) * z;
    // t is −z for label 1 and z for label 0, so a confident wrong row costs about |z|. At t = 1000
    // the sum is 1000 + log1p(0) = 1000, where a direct exp(t) would overflow.
    const double log_loss = (t.max(0.0) + (-t.abs()).exp().log1p()).sum() / rows;
    // The penalty is divided by the rows passed in, which for Adam is the mini-batch and not the
    // whole training set.
    const double penalty = 0.5 * alpha * (layers.hidden_weights.squaredNorm() + layers.output_weights.squaredNorm()) / rows;

    // The exponent is never positive, so e stays within 0 and 1. Both branches equal 1 / (1 +
    // exp(−z)); at z = −1000 the second gives 0 / 1 = 0 with no overflow.
    const Eigen::ArrayXd e = (-z.abs()).exp();
    const Eigen::ArrayXd probability = (z >= 0.0).select(1.0 / (1.0 + e), e / (1.0 + e));
    // The log loss has derivative p − y in z. Dividing by the row count here makes the sums and
    // products below means already.
    const Vector output_delta = ((probability - y) / rows).matrix();
    // The output error flows back through the output weights, and only to units that were active;
    // a unit at exactly 0 counts as inactive and gets no gradient from that row.
    const Matrix hidden_delta = ((output_delta * layers.output_weights.transpose()).array() * (hidden.array() > 0.0).cast<double>()).matrix();

    // The caller's gradient may still be empty, so it is sized before being mapped and written by
    // segment. The offsets mirror layers_of, and the biases get no penalty term.
    gradient.resize(theta.size());
    Eigen::Map<Matrix>(gradient.data(), inputs, units) = x.transpose() * hidden_delta + (alpha / rows) * layers.hidden_weights;
    gradient.segment(inputs * units, units) = hidden_delta.colwise().sum().transpose();
    gradient.segment(inputs * units + units, units) = hidden.transpose() * output_delta + (alpha / rows) * layers.output_weights;
    gradient[inputs * units + 2 * units] = output_delta.sum();
    return log_loss + penalty;
}

// Glorot-uniform weights and biases, layer by layer.
Vector initial_parameters(Eigen::Index inputs, Eigen::Index units, Random& rng) {
    Vector theta(parameter_count(inputs, units));
    // The bound shrinks as the layer grows: 4 inputs and 2 units give sqrt(6 / 6) = 1, so that
    // layer's values start between −1 and 1.
    const double hidden_bound = std::sqrt(6.0 / static_cast<double>(inputs + units));
    const double output_bound = std::sqrt(6.0 / static_cast<double>(units + 1));
    // Hidden weights and hidden biases lie side by side and share one bound; the rest of the
    // vector belongs to the output unit.
    const Eigen::Index hidden_end = inputs * units + units;
    for (Eigen::Index i = 0; i < hidden_end; ++i) theta[i] = rng.uniform(-hidden_bound, hidden_bound);
    for (Eigen::Index i = hidden_end; i < theta.size(); ++i) theta[i] = rng.uniform(-output_bound, output_bound);
    return theta;
}

}  // namespace

MlpClassifier::MlpClassifier(MlpParams params) : params_(params) {
    if (params_.hidden_units < 1) throw InvalidArgument("A perceptron needs at least one hidden unit.");
    // Writing the test as a negated comparison also rejects NaN, for which alpha < 0 would be
    // false.
    if (!(params_.alpha >= 0.0) || !std::isfinite(params_.alpha)) throw InvalidArgument("A perceptron's alpha must be finite and non-negative.");
    if (params_.max_iterations < 1) throw InvalidArgument("A perceptron needs at least one iteration.");
    if (!(params_.learning_rate > 0.0) || params_.batch_size < 1 || !(params_.tolerance >= 0.0) ||
        params_.epochs_without_improvement < 1) {
        throw InvalidArgument("A perceptron's optimiser settings must be positive.");
    }
}

void MlpClassifier::fit(const Matrix& x, const Labels& y) {
    require_training_data(x, y);
    const Eigen::Index units = params_.hidden_units;
    columns_ = x.cols();
    // Seeding inside fit makes each call begin from the same generator state. Adam's shuffles
    // continue the stream after the initial draws, so changing how many values are drawn there
    // changes the row orders too.
    Random rng(params_.seed);
    theta_ = initial_parameters(columns_, units, rng);
    const Eigen::ArrayXd targets = y.cast<double>().array();
    Vector gradient;

    if (params_.solver == MlpSolver::Lbfgs) {
        const Objective objective = [&](const Eigen::VectorXd& theta, Eigen::VectorXd& grad) {
            return loss_and_gradient(theta, x, targets, units, params_.alpha, grad);
        };
        const auto result = minimize_lbfgs(objective, theta_, params_.max_iterations, params_.tolerance);
        theta_ = result.x;
        iterations_ = result.iterations;
        final_loss_ = result.value;
        fitted_ = true;
        return;
    }

    const Eigen::Index rows = x.rows();
    const Eigen::Index batch = std::min<Eigen::Index>(params_.batch_size, rows);
    constexpr double kBeta1 = 0.9, kBeta2 = 0.999, kEpsilon = 1e-8;
    Vector first_moment = Vector::Zero(theta_.size());
    Vector second_moment = Vector::Zero(theta_.size());
    std::vector<Eigen::Index> order(static_cast<std::size_t>(rows));
    std::iota(order.begin(), order.end(), Eigen::Index{0});
    double best_loss = std::numeric_limits<double>::infinity();
    int stale_epochs = 0;
    long step = 0;
    iterations_ = 0;
    for (int epoch = 0; epoch < params_.max_iterations; ++epoch) {
        rng.shuffle(order);
        double epoch_loss = 0.0;
        // The last batch takes what is left: 450 rows in batches of 200 run as 200, 200 and 50.
        for (Eigen::Index start = 0; start < rows; start += batch) {
            const Eigen::Index size = std::min(batch, rows - start);
            const std::vector<Eigen::Index> picked(order.begin() + start, order.begin() + start + size);
            const Matrix batch_x = x(picked, Eigen::all);
            const Eigen::ArrayXd batch_y = targets(picked);
            // The loss is a batch mean, so it is weighted by the batch size to let a short last
            // batch count by its rows. It is measured before the update, while the parameters move
            // from batch to batch.
            epoch_loss += loss_and_gradient(theta_, batch_x, batch_y, units, params_.alpha, gradient) * static_cast<double>(size);
            ++step;
            first_moment = kBeta1 * first_moment + (1.0 - kBeta1) * gradient;
            second_moment = kBeta2 * second_moment + (1.0 - kBeta2) * gradient.cwiseAbs2();
            // Corrects for the moments starting at zero. At step 1 they are 0.1·g and 0.001·g²,
            // and the factor sqrt(0.001) / 0.1 makes the first move about one learning rate in
            // size. The step count therefore runs on across epochs.
            const double rate = params_.learning_rate * std::sqrt(1.0 - std::pow(kBeta2, static_cast<double>(step))) /
                                (1.0 - std::pow(kBeta1, static_cast<double>(step)));
            theta_.array() -= rate * first_moment.array() / (second_moment.array().sqrt() + kEpsilon);
        }
        epoch_loss /= static_cast<double>(rows);
        iterations_ = epoch + 1;
        final_loss_ = epoch_loss;
        // The comparison needs the best loss from before this epoch, so it precedes the update
        // below. With tolerance 0.01 and best 0.500, a loss of 0.495 counts as stale yet still
        // becomes the new best. The infinite start makes a finite first epoch an improvement.
        stale_epochs = epoch_loss > best_loss - params_.tolerance ? stale_epochs + 1 : 0;
        best_loss = std::min(best_loss, epoch_loss);
        // With a limit of 10 the run ends at the eleventh stale epoch in a row.
        if (stale_epochs > params_.epochs_without_improvement) break;
    }
    fitted_ = true;
}

Matrix MlpClassifier::predict_proba(const Matrix& x) const {
    if (!fitted_) throw NotFittedError(type_name());
    require_columns(x, columns_, "perceptron");
    return logistic_probabilities(decision_values(theta_, x, params_.hidden_units));
}

void MlpClassifier::save(StateWriter& writer) const {
    writer.put_int("hidden_units", params_.hidden_units);
    writer.put_real("alpha", params_.alpha);
    writer.put_int("max_iterations", params_.max_iterations);
    writer.put_text("solver", params_.solver == MlpSolver::Adam ? "adam" : "lbfgs");
    // The unsigned seed is stored through a signed cast, which load reverses to recover the same
    // value.
    writer.put_int("seed", static_cast<std::int64_t>(params_.seed));
    writer.put_real("learning_rate", params_.learning_rate);
    writer.put_int("batch_size", params_.batch_size);
    writer.put_real("tolerance", params_.tolerance);
    writer.put_int("epochs_without_improvement", params_.epochs_without_improvement);
    writer.put_bool("fitted", fitted_);
    if (!fitted_) return;
    writer.put_int("columns", columns_);
    writer.put_matrix("parameters", theta_);
    writer.put_int("iterations", iterations_);
    writer.put_real("final_loss", final_loss_);
}

std::unique_ptr<MlpClassifier> MlpClassifier::load(StateReader& reader) {
    MlpParams params;
    params.hidden_units = static_cast<int>(reader.get_int("hidden_units", 1, 1 << 20));
    params.alpha = reader.get_real("alpha");
    params.max_iterations = static_cast<int>(reader.get_int("max_iterations", 1, 1 << 30));
    const std::string solver = reader.get_text("solver");
    if (solver != "adam" && solver != "lbfgs") fail_corrupted_state("unknown perceptron solver");
    params.solver = solver == "adam" ? MlpSolver::Adam : MlpSolver::Lbfgs;
    params.seed = static_cast<std::uint64_t>(reader.get_int("seed"));
    params.learning_rate = reader.get_real("learning_rate");
    params.batch_size = static_cast<int>(reader.get_int("batch_size", 1, 1 << 30));
    params.tolerance = reader.get_real("tolerance");
    params.epochs_without_improvement = static_cast<int>(reader.get_int("epochs_without_improvement", 1, 1 << 30));
    std::unique_ptr<MlpClassifier> model;
    try {
        // Building through the constructor applies its checks to stored settings, such as a
        // negative alpha, and reports a rejection as corrupted state.
        model = std::make_unique<MlpClassifier>(params);
    } catch (const InvalidArgument& error) {
        fail_corrupted_state(error.what());
    }
    model->fitted_ = reader.get_bool("fitted");
    if (!model->fitted_) return model;
    model->columns_ = reader.get_int("columns", 1, std::numeric_limits<std::int32_t>::max());
    const Matrix parameters = reader.get_matrix("parameters");
    // layers_of computes offsets without checking the length, so the vector must hold exactly the
    // count implied by the columns and units.
    if (parameters.cols() != 1 || parameters.rows() != parameter_count(model->columns_, params.hidden_units)) {
        fail_corrupted_state("perceptron parameter count");
    }
    model->theta_ = parameters.col(0);
    model->iterations_ = static_cast<int>(reader.get_int("iterations", 0, 1 << 30));
    model->final_loss_ = reader.get_real("final_loss");
    return model;
}

}  // namespace tavrin::ml
