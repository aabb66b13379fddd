/*
 * Learns one positive weight per column of an embedding matrix from measured pair responses, then
 * applies, stores and restores those weights. Fitting checks its input, sets one session aside,
 * minimises the loss on the other pairs and compares the result with the plain cosine on the
 * session set aside. The outcome lands in weights_ and report_, which loading fills as well and
 * which transforming and saving read. Before either has happened, a transform hands its input back
 * unchanged and saving throws.
 */
#include "semantics/personal_semantic_transform.hpp"

#include "core/error.hpp"
#include "core/files.hpp"
#include "semantics/weighted_cosine_loss.hpp"

#include <LBFGSB.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <vector>

namespace tavrin {

namespace {

constexpr int kMaxIterations = 100;
// Each log weight z stays within [-2, 2]. A column is multiplied by exp(z / 2), so its factor
// stays between about 0.37 and 2.72 and no dimension can be removed or take over completely.
constexpr double kLogWeightBound = 2.0;
// The held-out error must fall below this share of the baseline: with a baseline of 0.050 the
// personal error has to be under 0.049.
constexpr double kRequiredGain = 0.98;
constexpr std::uint64_t kMaxFileBytes = 16ull << 20;
constexpr const char* kInvalid = "Invalid personal semantic transform";

// The indices are rows of the pair table, not rows of the vectors, and every pair belongs to
// exactly one of the two lists.
struct Split {
    std::string held_out;
    std::vector<Eigen::Index> training, test;
};

// Sessions are ranked by first appearance, so the held-out one is the last to be seen for the
// first time, not the one of the final pair: the order A, B, C, A holds out C. Whole sessions are
// kept together, so no session contributes to both sides.
Split split_by_session(std::span<const std::string> sessions) {
    std::vector<std::string> distinct;
    for (const std::string& session : sessions) {
        if (std::find(distinct.begin(), distinct.end(), session) == distinct.end()) distinct.push_back(session);
    }
    if (distinct.size() < 3) throw InvalidArgument("Personal metric requires at least 60 pairs across three sessions");
    Split split{distinct.back(), {}, {}};
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        (sessions[i] == split.held_out ? split.test : split.training).push_back(static_cast<Eigen::Index>(i));
    }
    return split;
}

// Row r of both matrices and entry r of the responses describe the same pair, so the three must be
// filled in step. The vectors are widened to double because the optimiser works in double
// throughout.
WeightedCosineLoss loss_over(const MatrixXfR& vectors, const PairTable& pairs, std::span<const double> responses,
                             const std::vector<Eigen::Index>& rows, double regularization) {
    Eigen::MatrixXd left(static_cast<Eigen::Index>(rows.size()), vectors.cols());
    Eigen::MatrixXd right(left.rows(), left.cols());
    std::vector<double> measured;
    measured.reserve(rows.size());
    for (Eigen::Index r = 0; r < left.rows(); ++r) {
        const Eigen::Index pair = rows[static_cast<std::size_t>(r)];
        left.row(r) = vectors.row(pairs(pair, 0)).cast<double>();
        right.row(r) = vectors.row(pairs(pair, 1)).cast<double>();
        measured.push_back(responses[static_cast<std::size_t>(pair)]);
    }
    return WeightedCosineLoss(left, right, measured, regularization);
}

// Measures how far a gradient step can still move inside the box. A coordinate held at its bound
// counts as settled when the gradient pushes it outward: z = 2 with gradient -0.5 gives 2.5,
// clipped back to 2, a step of 0.
double projected_gradient_norm(const Eigen::VectorXd& z, const Eigen::VectorXd& gradient) {
    const Eigen::VectorXd step = (z - gradient).cwiseMax(-kLogWeightBound).cwiseMin(kLogWeightBound) - z;
    return step.cwiseAbs().maxCoeff();
}

// The log weights are finite whenever minimise returns, even if the solver did not converge, so
// they can be evaluated in either case.
struct Minimum {
    Eigen::VectorXd log_weights;
    bool converged = false;
};

// L-BFGS-B from the plain cosine. It reports the same count when it stops at the iteration limit as
// when a test passes on that iteration, so convergence at the limit is checked on the gradient.
Minimum minimise(const WeightedCosineLoss& loss) {
    LBFGSpp::LBFGSBParam<double> parameters;
    parameters.max_iterations = kMaxIterations;
    parameters.epsilon = 1e-5;
    // With the relative tolerance off, the solver's gradient test uses epsilon alone, the same
    // threshold applied by hand below.
    parameters.epsilon_rel = 0.0;
    // Also stops once the objective has changed by a negligible relative amount since the previous
    // iteration.
    parameters.past = 1;
    parameters.delta = 2.2e-9;
    LBFGSpp::LBFGSBSolver<double> solver(parameters);
    const Eigen::Index d = loss.dimensions();
    // Zero log weights mean factors of exp(0) = 1, so the search starts at the unweighted cosine
    // and inside the bounds.
    Minimum minimum{Eigen::VectorXd::Zero(d), false};
    const Eigen::VectorXd lower = Eigen::VectorXd::Constant(d, -kLogWeightBound);
    const Eigen::VectorXd upper = Eigen::VectorXd::Constant(d, kLogWeightBound);
    try {
        double value = 0.0;
        auto objective = [&loss](const Eigen::VectorXd& z, Eigen::VectorXd& gradient) { return loss(z, gradient); };
        const int iterations = solver.minimize(objective, minimum.log_weights, value, lower, upper);
        Eigen::VectorXd gradient(d);
        // Evaluated once more for its gradient at the final point, which the check at the
        // iteration limit needs.
        loss(minimum.log_weights, gradient);
        minimum.converged = std::isfinite(value) && minimum.log_weights.allFinite() &&
                            (iterations < kMaxIterations ||
                             projected_gradient_norm(minimum.log_weights, gradient) <= parameters.epsilon);
    } catch (const std::exception&) {
        // A solver that throws counts as not converged, which makes the fit inactive instead of
        // failing it.
        minimum.converged = false;
    }
    // Resetting to zero makes the personal error equal the baseline, so the report stays free of
    // errors computed from NaN or infinite weights.
    if (!minimum.log_weights.allFinite()) minimum.log_weights.setZero();
    return minimum;
}

// Zero and negative factors are refused as well as NaN and infinity, and so is an empty vector.
bool weights_are_valid(const Eigen::VectorXf& weights) {
    return weights.size() > 0 && weights.allFinite() && (weights.array() > 0.0f).all();
}

}  // namespace

// Everything is computed in locals, and the members are assigned only at the end, so an exception
// on the way leaves an earlier fit in place. The returned reference points into report_, so the
// next fit overwrites what it shows.
const Json& PersonalSemanticTransform::fit(const MatrixXfR& vectors, const PairTable& pairs,
                                           std::span<const double> responses, std::span<const std::string> sessions,
                                           double regularization) {
    const auto count = static_cast<std::size_t>(pairs.rows());
    if (pairs.cols() != 2 || responses.size() != count || sessions.size() != count) {
        throw InvalidArgument("Aligned pairs, responses, and session groups are required");
    }
    // The size test comes first because Eigen's minCoeff and maxCoeff need at least one
    // coefficient.
    if (pairs.size() > 0 && (pairs.minCoeff() < 0 || pairs.maxCoeff() >= vectors.rows())) {
        throw InvalidArgument("Pair entries must be rows of the vectors");
    }
    const bool finite = std::all_of(responses.begin(), responses.end(), [](double r) { return std::isfinite(r); });
    if (count < 60 || !finite) throw InvalidArgument("Personal metric requires at least 60 pairs across three sessions");
    const Split split = split_by_session(sessions);
    // The overall minimum does not ensure this: 60 pairs with only 10 in the held-out session pass
    // the earlier checks and stop here.
    if (split.training.size() < 40 || split.test.size() < 15) {
        throw InvalidArgument("Need at least 40 training and 15 session-held-out pairs");
    }

    const WeightedCosineLoss training = loss_over(vectors, pairs, responses, split.training, regularization);
    const WeightedCosineLoss test = loss_over(vectors, pairs, responses, split.test, regularization);
    const Minimum minimum = minimise(training);
    const double baseline = test.mean_squared_error(Eigen::VectorXd::Zero(vectors.cols()));
    const double personal = test.mean_squared_error(minimum.log_weights);
    // A NaN error compares false, so it can never activate the weights.
    const bool active = minimum.converged && personal < kRequiredGain * baseline;

    Json report = Json::object();
    report["experimental"] = true;
    report["active"] = active;
    report["baseline_mse"] = baseline;
    report["personal_mse"] = personal;
    report["held_out_session"] = split.held_out;
    report["train_pairs"] = split.training.size();
    report["test_pairs"] = split.test.size();
    report["regularization"] = regularization;
    report["version"] = VERSION;

    // Both vectors of a pair are multiplied by exp(z / 2), so each product in their dot product
    // carries exp(z). An inactive fit stores ones instead of leaving the weights unset, so
    // transform then still scales rows to unit length.
    weights_ = active ? (minimum.log_weights / 2.0).array().exp().cast<float>().matrix().eval()
                      : Eigen::VectorXf::Ones(vectors.cols());
    report_ = std::move(report);
    return *report_;
}

MatrixXfR PersonalSemanticTransform::transform(const MatrixXfR& vectors) const {
    if (!weights_) return vectors;
    if (vectors.cols() != weights_->size() || !weights_are_valid(*weights_)) throw Error(kInvalid);
    MatrixXfR weighted = vectors * weights_->asDiagonal();
    // The floor keeps an all-zero row at zero, where dividing by its length would give NaN.
    const Eigen::VectorXf lengths = weighted.rowwise().norm().cwiseMax(1e-10f);
    return lengths.cwiseInverse().asDiagonal() * weighted;
}

void PersonalSemanticTransform::save(const std::filesystem::path& path) const {
    if (!weights_) throw Error("A personal semantic transform has no weights to save until it is fitted or loaded");
    Json file = Json::object();
    file["weights"] = std::vector<float>(weights_->begin(), weights_->end());
    file["report"] = report_.value_or(Json::object());
    write_file_atomic(path, dump_indented(file) + "\n");
}

PersonalSemanticTransform PersonalSemanticTransform::load(const std::filesystem::path& path) {
    // Read outside the try block, so a file that cannot be read keeps its own error, while
    // malformed content is reported as an invalid transform.
    const std::string text = read_file(path, kMaxFileBytes);
    Json file;
    try {
        file = parse_json(text);
    } catch (const Error&) {
        throw Error(kInvalid);
    }
    if (!file.is_object() || !file.contains("weights") || !file["weights"].is_array() || !file.contains("report") ||
        !file["report"].is_object()) {
        throw Error(kInvalid);
    }
    const Json& listed = file["weights"];
    Eigen::VectorXf weights(static_cast<Eigen::Index>(listed.size()));
    for (std::size_t k = 0; k < listed.size(); ++k) {
        if (!listed[k].is_number()) throw Error(kInvalid);
        weights[static_cast<Eigen::Index>(k)] = static_cast<float>(listed[k].get<double>());
    }
    // Checked after narrowing to float, so a positive number such as 1e-60, which becomes zero
    // there, is refused. The object is filled only once all checks have passed.
    if (!weights_are_valid(weights)) throw Error(kInvalid);
    PersonalSemanticTransform transform;
    transform.weights_ = std::move(weights);
    transform.report_ = file["report"];
    return transform;
}

}  // namespace tavrin
