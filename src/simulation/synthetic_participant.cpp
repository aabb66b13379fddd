/*
 * Answers probes without a camera by drawing scores from a seeded random generator. One respondent
 * turns a probe's relation to a known target into a noisy yes/no observation and reports the
 * resulting probability on a single channel; the other ignores the probe and puts one random value
 * on all three. Both mark their estimates as fully reliable and keep scores within 0.01 to 0.99.
 * Successive answers consume the generator, so results depend on the order of probes.
 */
#include "simulation/synthetic_participant.hpp"

#include "contracts/probe_kinds.hpp"
#include "core/error.hpp"
#include "inference/relation_index.hpp"
#include "semantics/vocabulary.hpp"

#include <algorithm>
#include <cmath>

namespace tavrin {

namespace {

// Zero is allowed and makes a channel uninformative, since its evidence is then 0 and its score
// 0.5.
bool valid_strength(double strength) { return std::isfinite(strength) && strength >= 0.0; }

ResponseEstimate confident_estimate() {
    ResponseEstimate estimate;
    estimate.quality = 1.0;
    estimate.uncertainty = 0.0;
    estimate.calibrated = true;
    return estimate;
}

}  // namespace

SyntheticParticipant::SyntheticParticipant(std::shared_ptr<const Vocabulary> vocabulary, const std::string& target,
                                           std::uint64_t seed, ParticipantSettings settings)
    : vocabulary_(std::move(vocabulary)), rng_(seed), settings_(settings) {
    if (!vocabulary_) throw InvalidArgument("A synthetic participant needs a vocabulary");
    const auto index = vocabulary_->find(target);
    if (!index) throw Error("Synthetic target must be in vocabulary");
    target_index_ = *index;
    // Sigma must be strictly positive because respond divides by its square.
    if (!(std::isfinite(settings_.noise_sigma) && settings_.noise_sigma > 0.0) || !valid_strength(settings_.recognition_strength) ||
        !valid_strength(settings_.semantic_strength) || !valid_strength(settings_.letter_strength)) {
        throw Error("Noise must be positive and channel strength nonnegative");
    }
}

ResponseEstimate SyntheticParticipant::respond(const Probe& probe) {
    // The participant's own channel split: control kinds answer on the semantic score.
    const bool letter = is_orthographic_kind(probe.kind);
    const bool recognition = !letter && is_recognition_kind(probe.kind);
    const double strength = letter ? settings_.letter_strength : recognition ? settings_.recognition_strength : settings_.semantic_strength;
    const double relation = (*probe_relationship(vocabulary_, probe))(static_cast<Eigen::Index>(target_index_));
    const double sigma = settings_.noise_sigma;

    // The relation acts as the probability of yes, so a partly related probe can get different
    // answers when repeated.
    const bool yes = rng_.uniform() < relation;
    const double observation = (yes ? strength : -strength) + rng_.normal(0.0, sigma);
    // Log-likelihood ratio of yes against no for equal-width Gaussians at plus and minus strength,
    // with even prior odds. At strength 0.8 and sigma 0.2, an observation of 0.05 gives evidence 2
    // and a score of about 0.88, while 0.8 gives 32 and is clamped to 0.99.
    const double evidence = 2.0 * strength * observation / (sigma * sigma);
    const double score = std::clamp(1.0 / (1.0 + std::exp(-evidence)), 0.01, 0.99);

    ResponseEstimate estimate = confident_estimate();
    if (letter) {
        estimate.letter_score = score;
    } else if (recognition) {
        estimate.recognition_score = score;
    } else {
        estimate.semantic_score = score;
    }
    return estimate;
}

ResponseEstimate NoiseRespondent::respond(const Probe&) {
    // With the default spread of 0.18, a draw of 1 gives 0.68 and a draw of 3 would give 1.04,
    // clamped to 0.99.
    const double value = std::clamp(0.5 + spread_ * rng_.normal(), 0.01, 0.99);
    ResponseEstimate estimate = confident_estimate();
    estimate.recognition_score = estimate.semantic_score = estimate.letter_score = value;
    return estimate;
}

}  // namespace tavrin
