/*
 * Builds repeatable data for decoder tests: made-up words, then a session of random letter-group
 * probes with one response vector per probe. The session picks its target by index in a vocabulary
 * and shifts each response up or down by whether the target holds a probed letter. `feed` then
 * replays the stored trials into a decoder.
 */
#pragma once

#include "core/random.hpp"
#include "inference/field/field_decoder.hpp"
#include "test_vocabulary.hpp"

#include <Eigen/Core>

#include <string>
#include <vector>

// Distinct words over a few letters, so that letter-group probes split them in many ways.
inline std::vector<std::string> field_test_words(std::size_t count, std::uint64_t seed = 11) {
    const std::string letters = "abcdefghijklmnop";
    tavrin::Random rng(seed);
    std::vector<std::string> words;
    while (words.size() < count) {
        std::string word;
        const auto length = rng.integers(3, 8);
        for (std::int64_t i = 0; i < length; ++i) word += letters[static_cast<std::size_t>(rng.integers(0, 16))];
        // A duplicate is thrown away and drawn again, so the result holds exactly `count` distinct
        // words.
        if (std::find(words.begin(), words.end(), word) == words.end()) words.push_back(word);
    }
    return words;
}

// Letter-group probes of one to three letters and responses whose first features follow the
// target's relation; `gain` 0 gives pure noise.
struct FieldTestSession {
    std::vector<tavrin::Probe> probes;
    std::vector<Eigen::VectorXd> responses;

    FieldTestSession(const tavrin::Vocabulary& vocabulary, std::size_t target, int trials, int features = 4,
                     double gain = 2.0, std::uint64_t seed = 5) {
        tavrin::Random rng(seed);
        const std::string letters = "abcdefghijklmnop";
        Eigen::VectorXd loading(features);
        for (int f = 0; f < features; ++f) loading(f) = 1.0 + 0.5 * f;
        for (int t = 0; t < trials; ++t) {
            std::string value;
            const auto size = rng.integers(1, 4);
            for (std::int64_t i = 0; i < size; ++i) value += letters[static_cast<std::size_t>(rng.integers(0, 16))];
            tavrin::Probe probe{"letter_group", value, value, std::nullopt, std::nullopt};
            const auto& word = vocabulary.words()[target];
            const bool member = word.find_first_of(value) != std::string::npos;
            Eigen::VectorXd response(features);
            // With gain 2 the first feature centres on +1 for a member and -1 otherwise, the
            // second on +1.5 and -1.5. One normal draw is spent per feature whatever the gain, so
            // sessions that differ only in gain share their probes and noise.
            for (int f = 0; f < features; ++f) response(f) = rng.normal() + gain * (member ? 0.5 : -0.5) * loading(f);
            probes.push_back(probe);
            responses.push_back(response);
        }
    }

    // Starts at the first trial on every call; `trials` must not exceed the number built. A `sign`
    // of -1 mirrors the responses and leaves the probes alone.
    void feed(tavrin::SemanticFieldDecoder& decoder, int trials, double sign = 1.0) const {
        for (int t = 0; t < trials; ++t) decoder.observe(probes[static_cast<std::size_t>(t)], sign * responses[static_cast<std::size_t>(t)]);
    }
};
