#pragma once

#include "core/random.hpp"
#include "inference/inference_engine.hpp"
#include "semantics/vocabulary.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

// Whole seeded sessions of the Bayesian engine, answered by a noisy scripted responder, written
// down probe by probe: the record that shows a change leaves the engine's choices as they were.
namespace tavrin::testing {

// 400 pseudo-words of 3 to 9 letters with random 24-d vectors, frequencies and categories.
inline std::shared_ptr<Vocabulary> session_vocabulary() {
    static const char* const kCategories[] = {"noun.animal", "noun.plant",    "noun.person", "noun.artifact",
                                              "noun.food",   "noun.location", "verb.motion", "noun.feeling",
                                              "adj.all",     "noun.time",     "noun.event",  "noun.possession"};
    Random rng(2024);
    std::set<std::string> seen;
    VocabularyParts parts;
    std::vector<Json> records;
    std::vector<double> frequencies;
    while (parts.words.size() < 400) {
        std::string word;
        const auto length = rng.integers(3, 10);
        for (std::int64_t i = 0; i < length; ++i) word.push_back(static_cast<char>('a' + rng.integers(0, 26)));
        if (!seen.insert(word).second) continue;
        Json record{{"word", word}, {"frequency", 1000.0 / static_cast<double>(parts.words.size() + 1)}};
        Json categories = Json::array();
        for (std::int64_t c = rng.integers(0, 3); c > 0; --c) categories.push_back(kCategories[rng.integers(0, 12)]);
        record["categories"] = categories;
        frequencies.push_back(record["frequency"].get<double>());
        records.push_back(record);
        parts.words.push_back(word);
    }
    parts.vectors = MatrixXfR(400, 24);
    for (Eigen::Index i = 0; i < parts.vectors.size(); ++i) parts.vectors.data()[i] = static_cast<float>(rng.normal());
    parts.records = std::move(records);
    parts.frequencies = std::move(frequencies);
    parts.version = "sessions-1";
    return std::make_shared<Vocabulary>(std::move(parts));
}

struct SessionPlan {
    std::string strategy;
    std::string prior = "uniform";
    std::uint64_t seed = 42;
    std::size_t target = 0;
};

// One line per probe, "stage|kind|text|value|position|contrast"; `after_observe` runs after
// every observation (for example to prepare the next selection).
inline std::vector<std::string> seeded_session(const std::shared_ptr<const Vocabulary>& vocabulary, const SessionPlan& plan,
                                               const std::function<void(InferenceEngine&)>& after_observe = {}) {
    EngineSettings settings;
    settings.strategy = plan.strategy;
    settings.prior = plan.prior;
    settings.seed = plan.seed;
    InferenceEngine engine(vocabulary, settings);
    Random responder(plan.seed + 104729);
    std::vector<std::string> lines;
    while (!engine.should_stop()) {
        const Probe probe = engine.select_next_probe();
        lines.push_back(engine.stage() + "|" + probe.kind + "|" + probe.text + "|" + probe.value + "|" +
                        (probe.position ? std::to_string(*probe.position) : "") + "|" + probe.contrast.value_or(""));
        const double related = (*engine.relationship(probe))(static_cast<Eigen::Index>(plan.target));
        ResponseEstimate estimate;
        const double score = std::clamp(0.15 + 0.7 * related + 0.12 * responder.normal(), 0.0, 1.0);
        estimate.letter_score = estimate.semantic_score = estimate.recognition_score = score;
        estimate.quality = 0.9;
        estimate.uncertainty = 0.1;
        estimate.calibrated = true;
        engine.observe(probe, estimate);
        if (after_observe) after_observe(engine);
    }
    return lines;
}

// The sessions of `plans` as the recorded file holds them: a "# <strategy> <prior> <seed>
// <target>" line, then one line per probe.
inline std::string session_record(const std::shared_ptr<const Vocabulary>& vocabulary, const std::vector<SessionPlan>& plans) {
    std::string text;
    for (const SessionPlan& plan : plans) {
        text += "# " + plan.strategy + " " + plan.prior + " " + std::to_string(plan.seed) + " " + std::to_string(plan.target) + "\n";
        for (const std::string& line : seeded_session(vocabulary, plan)) text += line + "\n";
    }
    return text;
}

// Two sessions of every strategy name, one of them with the frequency prior.
inline std::vector<SessionPlan> session_plans() {
    std::vector<SessionPlan> plans;
    for (const char* strategy : {"adaptive", "random", "letter", "semantic", "information_gain", "finalist"}) {
        plans.push_back({strategy, "uniform", 7, 31});
        plans.push_back({strategy, "frequency", 1234, 287});
    }
    return plans;
}

}  // namespace tavrin::testing
