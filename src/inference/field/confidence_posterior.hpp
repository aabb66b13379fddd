#pragma once

#include "core/json.hpp"

#include <Eigen/Core>

#include <optional>
#include <utility>
#include <vector>

namespace tavrin {

inline constexpr const char* CONFIDENCE_VERSION = "permutation-gated-one-of-v-1";

// 1.4826 x median absolute deviation; the population standard deviation (floored at 1e-12)
// when that is not above 1e-12.
double robust_scale(const Eigen::ArrayXd& values);

struct GumbelFit {
    double location = 0.0;
    double scale = 1.0;
};
// Moment fit to the finite values; none with fewer than 8 of them or no spread.
std::optional<GumbelFit> gumbel_fit(const Eigen::ArrayXd& maxima);

// Bayes factor for a signal on the observed maximum against the Gumbel law of the permutation
// maxima, averaged over 96 effects; none without a fit. May be 0 or +infinity.
std::optional<double> signal_bayes_factor(double observed_max, const Eigen::ArrayXd& maxima,
                                          std::optional<double> effect_ceiling = std::nullopt);

// Fallback odds from a p-value through the -e p ln p bound.
double signal_odds(double p_value, double prior_odds = 1.0);

// Smallest power-of-two permutation count from 64 whose best possible p-value reaches `margin`
// times the odds of the requested confidence; at most 1048576.
long permutations_for(double confidence, double prior_odds = 1.0, double margin = 1.5);

// P(signal present) x P(leader is the target | signal) over V candidates.
class ConfidencePosterior {
public:
    explicit ConfidencePosterior(const Eigen::VectorXd& prior, int iterations = 24, double prior_odds = 1.0,
                                 double floor = 1e-12);

    // Recomputes everything from one score per candidate. Empty optional arrays count as absent.
    const Eigen::VectorXd& update(const Eigen::VectorXd& scores, double p_value = 1.0,
                                  const std::optional<Eigen::ArrayXd>& null_scores = std::nullopt,
                                  const std::optional<Eigen::ArrayXd>& null_maxima = std::nullopt);

    double confidence() const;
    Eigen::Index leader() const;
    std::vector<std::pair<Eigen::Index, double>> ranking(int k = 5) const;
    Json report() const;

    const Eigen::VectorXd& prior() const { return prior_; }
    const Eigen::VectorXd& posterior() const { return posterior_; }
    const Eigen::VectorXd& conditional() const { return conditional_; }
    double effect() const { return effect_; }
    double scale() const { return scale_; }
    double signal_probability() const { return signal_probability_; }
    double p_value() const { return p_value_; }
    std::optional<double> bayes_factor() const { return bayes_factor_; }
    const std::string& evidence_source() const { return evidence_source_; }
    bool converged() const { return converged_; }
    Eigen::Index size() const { return prior_.size(); }

private:
    Eigen::VectorXd softmax(double effect, const Eigen::ArrayXd& z) const;
    void reset_to_prior();

    Eigen::VectorXd prior_;
    Eigen::ArrayXd log_prior_;
    int iterations_;
    double prior_odds_;
    Eigen::VectorXd posterior_;
    Eigen::VectorXd conditional_;
    double effect_ = 0.0;
    double scale_ = 1.0;
    double signal_probability_ = 0.0;
    double p_value_ = 1.0;
    std::optional<double> bayes_factor_;
    std::string evidence_source_ = "none";
    bool converged_ = false;
};

}  // namespace tavrin
