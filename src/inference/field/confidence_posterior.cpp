/*
 * Turns one score per candidate into a probability per candidate, in two stages. The first fits an
 * effect size and a softmax on the assumption that one candidate really is the target. The second
 * weighs whether there is a signal at all, from the permutation maxima when a Gumbel law can be
 * fitted to them and otherwise from the p-value. The resulting signal probability mixes the
 * conditional distribution with the prior, so weak evidence leaves the posterior close to the
 * prior. The accessors and the report read what the latest update stored.
 */
#include "inference/field/confidence_posterior.hpp"

#include "core/error.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace tavrin {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

Eigen::ArrayXd finite_values(const Eigen::ArrayXd& values) {
    Eigen::ArrayXd out(values.size());
    Eigen::Index n = 0;
    for (Eigen::Index i = 0; i < values.size(); ++i) {
        if (std::isfinite(values(i))) out(n++) = values(i);
    }
    return out.head(n);
}

// Taken by value because sorting reorders the data. The input must hold no NaN, which std::sort
// cannot order. An even count averages the middle two, so 1, 2, 4, 9 gives 3.
double median(Eigen::ArrayXd values) {
    const auto n = values.size();
    if (n == 0) return std::numeric_limits<double>::quiet_NaN();
    std::sort(values.data(), values.data() + n);
    return n % 2 ? values(n / 2) : 0.5 * (values(n / 2 - 1) + values(n / 2));
}

double population_std(const Eigen::ArrayXd& values) {
    if (values.size() == 0) return 0.0;
    return std::sqrt((values - values.mean()).square().mean());
}

double log_sum(double a, double b) {
    const double top = std::max(a, b);
    // Without this return, subtracting top would compute -infinity minus -infinity and yield NaN.
    if (top == -kInfinity) return -kInfinity;
    return top + std::log(std::exp(a - top) + std::exp(b - top));
}

double normal_cdf(double x) { return 0.5 * std::erfc(-x / std::numbers::sqrt2); }
double normal_pdf(double x) { return std::exp(-0.5 * x * x) / std::sqrt(2.0 * std::numbers::pi); }

bool given(const std::optional<Eigen::ArrayXd>& values) { return values && values->size() > 0; }

}  // namespace

double robust_scale(const Eigen::ArrayXd& values) {
    if (values.size() == 0) return 1e-12;
    const double center = median(values);
    const double mad = 1.4826 * median((values - center).abs());
    // The median deviation is zero when more than half the values are equal. Nine zeros and one 10
    // give a deviation of 0, so the standard deviation, 3, is used instead. The floor keeps the
    // result positive for callers that divide by it.
    if (mad > 1e-12) return mad;
    return std::max(population_std(values), 1e-12);
}

std::optional<GumbelFit> gumbel_fit(const Eigen::ArrayXd& maxima) {
    const Eigen::ArrayXd finite = finite_values(maxima);
    if (finite.size() < 8) return std::nullopt;
    const double spread = population_std(finite);
    if (spread <= 1e-9) return std::nullopt;
    GumbelFit fit;
    // Inverts the Gumbel moments: the standard deviation is pi x scale / sqrt(6) and the mean is
    // location + 0.5772 x scale. A spread of 1 gives a scale of about 0.78 and a location about
    // 0.45 below the mean.
    fit.scale = spread * std::sqrt(6.0) / std::numbers::pi;
    fit.location = finite.mean() - 0.5772156649 * fit.scale;
    return fit;
}

std::optional<double> signal_bayes_factor(double observed_max, const Eigen::ArrayXd& maxima, std::optional<double> effect_ceiling) {
    const auto fit = gumbel_fit(maxima);
    if (!fit) return std::nullopt;
    const double r = (observed_max - fit->location) / fit->scale;
    if (r > 60.0) return kInfinity;
    if (r < -8.0) return 0.0;
    const double log_f0 = -std::log(fit->scale) - r - std::exp(-r);
    const double log_F0 = -std::exp(-r);
    // The effects run evenly from 0 to this ceiling. By default it lies at least 2 above the
    // observed maximum, so an observed 3.5 is tested against effects from 0 to 5.5.
    const double ceiling = std::max(effect_ceiling.value_or(std::max(4.0, observed_max + 2.0)), 1e-6);
    constexpr int kGrid = 96;
    Eigen::ArrayXd log_alternative(kGrid);
    for (int k = 0; k < kGrid; ++k) {
        const double d = ceiling * k / (kGrid - 1);
        // The 1e-300 floor keeps the logarithm finite when the normal tail underflows to zero far
        // from the observed maximum.
        const double log_cdf = std::log(std::max(normal_cdf(observed_max - d), 1e-300));
        const double log_pdf = std::log(std::max(normal_pdf(observed_max - d), 1e-300));
        // Density of the larger of two independent values, the null maximum and a unit normal
        // centred on d: f0 x Phi + F0 x phi. It is summed in logs because the terms can be too
        // small for a double.
        log_alternative(k) = log_sum(log_f0 + log_cdf, log_F0 + log_pdf);
    }
    const double top = log_alternative.maxCoeff();
    const double log_mean = top + std::log((log_alternative - top).exp().mean());
    const double log_factor = log_mean - log_f0;
    // exp overflows a double a little above 709, so larger factors are returned as infinity, which
    // update handles explicitly.
    if (log_factor > 700.0) return kInfinity;
    return std::exp(log_factor);
}

double signal_odds(double p_value, double prior_odds) {
    const double p = std::clamp(p_value, 1e-12, 1.0);
    // The bound -e p ln p peaks at 1 when p = 1/e and falls again beyond it. Without this cut, p =
    // 0.9 would multiply the prior odds by about 3.9. Below the cut, p = 0.01 multiplies them by
    // about 8.
    if (p >= std::exp(-1.0)) return prior_odds;
    return prior_odds / (-std::numbers::e * p * std::log(p));
}

long permutations_for(double confidence, double prior_odds, double margin) {
    const double c = std::clamp(confidence, 0.01, 0.999999);
    const double target = margin * c / (1.0 - c);
    // With C permutations the smallest p-value is 1 / (C + 1). For confidence 0.95 and the default
    // margin the target odds are 1.5 x 19 = 28.5; 256 permutations reach about 17 and 512 about
    // 30, so the result is 512.
    long count = 64;
    while (count < 1048576 && signal_odds(1.0 / static_cast<double>(count + 1), prior_odds) < target) count *= 2;
    return count;
}

ConfidencePosterior::ConfidencePosterior(const Eigen::VectorXd& prior, int iterations, double prior_odds, double floor)
    : iterations_(iterations), prior_odds_(prior_odds) {
    const double total = prior.sum();
    if (!prior.allFinite() || !(total > 0.0)) throw InvalidArgument("Prior must be a finite positive distribution");
    prior_ = prior / total;
    // The floor gives a candidate with zero prior a finite logarithm, so strong scores can still
    // raise it in the softmax. The prior used for mixing keeps its zero.
    log_prior_ = prior_.array().max(floor).log();
    posterior_ = prior_;
    conditional_ = prior_;
}

Eigen::VectorXd ConfidencePosterior::softmax(double effect, const Eigen::ArrayXd& z) const {
    Eigen::ArrayXd w = log_prior_ + effect * z;
    // Shifting the largest exponent to 0 prevents overflow and leaves the ratios unchanged. With
    // equal priors, effect 2 and z of 3 and 1, the weights become 1 and exp(-4), or about 0.98 and
    // 0.02.
    w -= w.maxCoeff();
    w = w.exp();
    const double total = w.sum();
    if (!std::isfinite(total) || !(total > 0.0)) return prior_;
    return (w / total).matrix();
}

void ConfidencePosterior::reset_to_prior() {
    posterior_ = prior_;
    conditional_ = prior_;
    effect_ = 0.0;
    signal_probability_ = 0.0;
    p_value_ = 1.0;
}

const Eigen::VectorXd& ConfidencePosterior::update(const Eigen::VectorXd& scores, double p_value,
                                                   const std::optional<Eigen::ArrayXd>& null_scores,
                                                   const std::optional<Eigen::ArrayXd>& null_maxima) {
    if (scores.size() != prior_.size() || !scores.allFinite()) {
        reset_to_prior();
        return posterior_;
    }
    scale_ = robust_scale(given(null_scores) ? finite_values(*null_scores) : Eigen::ArrayXd(scores.array()));
    const Eigen::ArrayXd z = scores.array() / scale_;
    // The level that noise alone is expected to reach, in the units of z: the median null maximum,
    // or sqrt(2 ln V) for V normal scores, about 3.7 when V = 1000. The first effect is the excess
    // over it.
    const double reference = given(null_maxima)
                                 ? median(finite_values(*null_maxima)) / scale_
                                 : std::sqrt(2.0 * std::log(std::max<double>(static_cast<double>(prior_.size()), 2.0)));
    double effect = std::max(0.0, (z.size() ? z.maxCoeff() : 0.0) - reference);
    Eigen::VectorXd conditional = softmax(effect, z);
    converged_ = false;
    // At the fixed point the effect equals the conditional mean of z, where the slope of the
    // marginal likelihood under unit normal noise is zero. The softmax is recomputed before the
    // settled test, so the stored conditional matches the stored effect.
    for (int round = 0; round < iterations_; ++round) {
        const double next = std::max(0.0, (conditional.array() * z).sum());
        conditional = softmax(next, z);
        const bool settled = std::abs(next - effect) < 1e-6;
        effect = next;
        if (settled) {
            converged_ = true;
            break;
        }
    }
    effect_ = effect;
    conditional_ = conditional;
    p_value_ = std::clamp(p_value, 0.0, 1.0);

    std::optional<double> factor;
    if (given(null_maxima)) factor = signal_bayes_factor(scores.maxCoeff(), *null_maxima);
    double odds = 0.0;
    if (factor) {
        odds = *factor * prior_odds_;
        evidence_source_ = "permutation density ratio";
    } else {
        odds = signal_odds(p_value_, prior_odds_);
        evidence_source_ = "p-value bound";
    }
    bayes_factor_ = factor;
    // Infinite odds are handled apart because infinity / infinity is NaN. With signal probability
    // 0.8, a candidate at 0.9 conditionally and 0.001 a priori ends at 0.7202.
    signal_probability_ = std::isinf(odds) ? 1.0 : odds / (1.0 + odds);
    posterior_ = signal_probability_ * conditional_ + (1.0 - signal_probability_) * prior_;
    return posterior_;
}

double ConfidencePosterior::confidence() const { return posterior_.size() ? posterior_.maxCoeff() : 0.0; }

Eigen::Index ConfidencePosterior::leader() const {
    Eigen::Index best = 0;
    for (Eigen::Index i = 1; i < posterior_.size(); ++i) {
        if (posterior_(i) > posterior_(best)) best = i;
    }
    return best;
}

std::vector<std::pair<Eigen::Index, double>> ConfidencePosterior::ranking(int k) const {
    const auto v = posterior_.size();
    const auto count = std::clamp<Eigen::Index>(k, 1, std::max<Eigen::Index>(v, 1));
    std::vector<Eigen::Index> order(static_cast<std::size_t>(v));
    for (Eigen::Index i = 0; i < v; ++i) order[static_cast<std::size_t>(i)] = i;
    // A stable sort keeps the lower index first on ties, which agrees with leader(). A k below 1
    // still returns one entry unless there are no candidates.
    std::stable_sort(order.begin(), order.end(), [this](Eigen::Index a, Eigen::Index b) { return posterior_(a) > posterior_(b); });
    std::vector<std::pair<Eigen::Index, double>> ranked;
    for (Eigen::Index i = 0; i < std::min(count, v); ++i) ranked.emplace_back(order[static_cast<std::size_t>(i)], posterior_(order[static_cast<std::size_t>(i)]));
    return ranked;
}

Json ConfidencePosterior::report() const {
    Json report = Json::object();
    report["version"] = CONFIDENCE_VERSION;
    report["confidence"] = confidence();
    report["signal_probability"] = signal_probability_;
    report["p_value"] = p_value_;
    // JSON has no infinity, so an infinite factor is written as null, just like an absent one.
    report["signal_bayes_factor"] = bayes_factor_ && std::isfinite(*bayes_factor_) ? Json(*bayes_factor_) : Json(nullptr);
    report["signal_evidence"] = evidence_source_;
    report["effect_size"] = effect_;
    report["null_scale"] = scale_;
    report["conditional_confidence"] = conditional_.size() ? conditional_.maxCoeff() : 0.0;
    report["converged"] = converged_;
    report["definition"] =
        "P(signal present) x P(leader is the target | signal), the first bounded from the permutation p-value and the "
        "second an exact one-of-V posterior with the effect fitted by marginal likelihood";
    return report;
}

}  // namespace tavrin
