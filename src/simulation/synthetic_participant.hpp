#pragma once

#include "contracts/probe.hpp"
#include "contracts/response_estimate.hpp"
#include "core/random.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace tavrin {

class Vocabulary;

// Anything that answers probes in place of a camera and a response model.
class Respondent {
public:
    virtual ~Respondent() = default;
    virtual ResponseEstimate respond(const Probe& probe) = 0;
};

struct ParticipantSettings {
    double recognition_strength = 0.8;
    double semantic_strength = 0.8;
    double letter_strength = 0.8;
    double noise_sigma = 0.2;
};

// Answers probes about a known target through an assumed noisy yes/no channel per response
// channel; a stated model of a channel, not a claim about human physiology.
class SyntheticParticipant : public Respondent {
public:
    SyntheticParticipant(std::shared_ptr<const Vocabulary> vocabulary, const std::string& target, std::uint64_t seed = 42,
                         ParticipantSettings settings = {});

    // Draws whether the answer is yes from the probe's relation to the target, then a noisy
    // observation of it, and scores that as the posterior probability of yes.
    ResponseEstimate respond(const Probe& probe) override;

    std::size_t target_index() const { return target_index_; }

private:
    std::shared_ptr<const Vocabulary> vocabulary_;
    std::size_t target_index_ = 0;
    Random rng_;
    ParticipantSettings settings_;
};

// Scores that carry no information about any word: every channel gets the same draw of
// clip(0.5 + spread x z, 0.01, 0.99). Used to check that noise is not read as a word.
class NoiseRespondent : public Respondent {
public:
    explicit NoiseRespondent(std::uint64_t seed, double spread = 0.18) : rng_(seed), spread_(spread) {}
    ResponseEstimate respond(const Probe& probe) override;

private:
    Random rng_;
    double spread_;
};

}  // namespace tavrin
