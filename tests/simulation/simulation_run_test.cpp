/*
 * Runs whole simulated sessions over the shipped vocabulary, cut to 32 or 512 words, and checks
 * the JSON record that comes back. Single sessions go from a SimulationSettings through
 * run_simulation; batches go through run_batch, and their summaries are held against
 * summarise_session applied to the same sessions run alone. Expectations rest on fixed seeds, so a
 * failure repeats on the next run. Apart from the cached vocabulary subsets the tests share no
 * state.
 */
#include "core/error.hpp"
#include "semantics/vocabulary.hpp"
#include "simulation/simulation_batch.hpp"
#include "simulation/simulation_run.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace tavrin;

namespace {

// The shipped pack is large; load it once for the whole test program.
const std::shared_ptr<const Vocabulary>& shipped_subset(std::size_t words) {
    // Both statics are built on the first call. Inserting into a std::map does not move existing
    // values, so a reference returned for 32 words stays valid after 512 words are requested. The
    // map has no lock, so call this from the test thread only.
    static const std::shared_ptr<const Vocabulary> pack = Vocabulary::load();
    static std::map<std::size_t, std::shared_ptr<const Vocabulary>> subsets;
    auto& subset = subsets[words];
    if (!subset) subset = pack->subset(words);
    return subset;
}

// Keeps order and repeats, so two equal results mean the same probes were asked in the same
// sequence, not just the same set.
std::vector<std::string> probe_keys(const Json& result) {
    std::vector<std::string> keys;
    for (const auto& record : result["history"]) keys.push_back(Probe::from_json(record["probe"]).key());
    return keys;
}

// Holds the checks that apply whatever the strategy: the required fields are present, and the
// metrics agree with the history, the ranking and one another.
void expect_simulation_record(const Json& result, const Vocabulary& vocabulary, int max_probes) {
    for (const char* key : {"prediction", "confidence", "ranking", "entropy", "trials", "evidence_sufficient", "status", "stage",
                            "history", "vocabulary_version", "strategy", "prior", "evidence_model", "confidence_calibrated", "seed"}) {
        EXPECT_TRUE(result.contains(key)) << key;
    }
    EXPECT_TRUE(result["simulated"].get<bool>());
    EXPECT_EQ(result["data_label"], "SIMULATED DATA");
    EXPECT_TRUE(vocabulary.find(result["target"].get<std::string>()).has_value());
    const Json& metrics = result["metrics"];
    // A uniform guess is right once in as many tries as there are words: 1/32 = 0.03125 for the
    // small subset.
    EXPECT_DOUBLE_EQ(metrics["chance"].get<double>(), 1.0 / static_cast<double>(vocabulary.size()));
    EXPECT_EQ(metrics["probes"].get<std::size_t>(), result["history"].size());
    EXPECT_LE(metrics["probes"].get<int>(), max_probes);
    EXPECT_GE(metrics["entropy_reduction"].get<double>(), -1e-9);
    // The reciprocal rank is 1 for a target in first place, and the three top flags must follow
    // from it. Rank 2 gives 0.5, so top1 is 0 while top3 and top5 are 1; rank 4 gives 0.25, so
    // only top5 is 1.
    const double rr = metrics["reciprocal_rank"].get<double>();
    EXPECT_EQ(metrics["top1"].get<double>(), rr == 1.0 ? 1.0 : 0.0);
    EXPECT_EQ(metrics["top3"].get<double>(), rr >= 1.0 / 3.0 ? 1.0 : 0.0);
    EXPECT_EQ(metrics["top5"].get<double>(), rr >= 1.0 / 5.0 ? 1.0 : 0.0);
    // The rank agrees with the committed ranking wherever that ranking reaches.
    const Json& ranking = result["ranking"];
    // A target absent from the ranking matches no entry, and the loop then checks nothing. Indices
    // start at 0, so entry 2 is rank 3 and needs a reciprocal rank of 1/3.
    for (std::size_t i = 0; i < ranking.size(); ++i) {
        if (ranking[i]["word"] == result["target"]) {
            EXPECT_DOUBLE_EQ(rr, 1.0 / static_cast<double>(i + 1));
        }
    }
}

}  // namespace

class ShippedPackSimulationTest : public ::testing::TestWithParam<std::size_t> {};

// Each strategy name reaches the engine and the probe strategy it names: the evidence model tells
// the engines apart and the stage of every discovery trial tells the strategies apart.
TEST_P(ShippedPackSimulationTest, EveryBuiltStrategyRunsToACommittedScoredResult) {
    const auto& vocabulary = shipped_subset(GetParam());
    struct Expected {
        const char* strategy;
        const char* evidence_model;
        std::set<std::string> stages;
    };
    const char* bayesian = "balanced-mixture-tempered-1";
    const std::vector<Expected> cases{
        {"adaptive", bayesian, {"ORTHOGRAPHIC_SEARCH", "SEMANTIC_SEARCH", "FINALIST_TEST"}},
        {"random", bayesian, {"RANDOM_CONTROL"}},
        {"letter", bayesian, {"ORTHOGRAPHIC_SEARCH"}},
        {"semantic", bayesian, {"SEMANTIC_SEARCH"}},
        {"information_gain", bayesian, {"INFORMATION_GAIN"}},
        {"finalist", bayesian, {"FINALIST_TEST"}},
        {"verified", "multiview-frozen-confirmation-2",
         {"ORTHOGRAPHIC_SEARCH", "SEMANTIC_SEARCH", "RECOGNITION_SAMPLING", "QUALITY_CONTROL", "REPEATABILITY_CHECK",
          "INDEPENDENT_CONFIRMATION"}},
    };
    for (const auto& expected : cases) {
        SCOPED_TRACE(expected.strategy);
        SimulationSettings settings;
        settings.strategy = expected.strategy;
        settings.seed = 812;
        settings.max_probes = 50;
        const Json result = run_simulation(vocabulary, settings);
        expect_simulation_record(result, *vocabulary, 50);
        EXPECT_EQ(result["strategy"], expected.strategy);
        EXPECT_EQ(result["evidence_model"], expected.evidence_model);
        for (const auto& record : result["history"]) {
            // The check runs one way: a stage outside the set fails, while a listed stage that the
            // run never reached does not.
            EXPECT_EQ(expected.stages.count(record["stage"].get<std::string>()), 1u) << record["stage"];
        }
        EXPECT_EQ(result["seed"].get<std::uint64_t>(), 812u);
    }
}

INSTANTIATE_TEST_SUITE_P(Subsets, ShippedPackSimulationTest, ::testing::Values(32, 512));

TEST(SimulationRunTest, ClearParticipantIsFoundByTheGuidedSearches) {
    const auto& vocabulary = shipped_subset(512);
    for (const std::string strategy : {"adaptive", "information_gain", "verified"}) {
        int found = 0;
        for (std::uint64_t seed = 1; seed <= 4; ++seed) {
            SimulationSettings settings;
            settings.strategy = strategy;
            settings.seed = seed;
            settings.max_probes = 60;
            const Json result = run_simulation(vocabulary, settings);
            found += result["prediction"] == result["target"] && result["metrics"]["top1"] == 1.0;
        }
        // All four seeds must succeed. With fixed seeds this is a repeatable result and not a
        // success rate, so a change to how random numbers are drawn can move it.
        EXPECT_EQ(found, 4) << strategy;
    }
}

TEST(SimulationRunTest, SameSeedSameRunAndTheTargetDependsOnlyOnTheSeed) {
    const auto& vocabulary = shipped_subset(32);
    SimulationSettings settings;
    settings.seed = 99;
    const Json first = run_simulation(vocabulary, settings);
    const Json second = run_simulation(vocabulary, settings);
    EXPECT_EQ(probe_keys(first), probe_keys(second));
    EXPECT_EQ(first["ranking"], second["ranking"]);
    EXPECT_EQ(first["metrics"], second["metrics"]);
    EXPECT_EQ(first["target"], simulation_target(*vocabulary, 99));

    // Strategy and noise change while the seed stays at 99. If either affected the draws made
    // before the target is chosen, the target would move.
    settings.strategy = "letter";
    settings.participant.noise_sigma = 0.9;
    EXPECT_EQ(run_simulation(vocabulary, settings)["target"], first["target"]);

    // Twenty draws from 32 words may repeat, so the test asks for at least nine distinct targets,
    // not twenty.
    std::set<std::string> targets;
    for (std::uint64_t seed = 0; seed < 20; ++seed) targets.insert(simulation_target(*vocabulary, seed));
    EXPECT_GT(targets.size(), 8u);

    settings.target = vocabulary->words()[5];
    EXPECT_EQ(run_simulation(vocabulary, settings)["target"], vocabulary->words()[5]);
}

TEST(SimulationRunTest, StrategyAndTargetFailures) {
    const auto& vocabulary = shipped_subset(32);
    // Turns the outcome into text: a run that does not throw yields "no failure", which matches
    // none of the expected messages.
    auto message_of = [&](const SimulationSettings& settings) -> std::string {
        try {
            run_simulation(vocabulary, settings);
        } catch (const Error& error) {
            return error.what();
        }
        return "no failure";
    };
    SimulationSettings settings;
    settings.strategy = "psychic";
    EXPECT_EQ(message_of(settings), "Unknown probe strategy: psychic");
    // The settings object is reused, so each earlier bad value is put right first. Otherwise it
    // could raise its own message ahead of the one under test.
    settings.strategy = "adaptive";
    settings.target = "notaword";
    EXPECT_EQ(message_of(settings), "Synthetic target must be in vocabulary");
    settings.target.reset();
    settings.participant.noise_sigma = -1.0;
    EXPECT_EQ(message_of(settings), "Noise must be positive and channel strength nonnegative");
}

TEST(SimulationBatchTest, SessionsRunInSeedOrderOnTwoThreads) {
    const auto& vocabulary = shipped_subset(32);
    SimulationSettings base;
    base.seed = 40;
    base.max_probes = 30;
    // The callback appends without a lock, so the test relies on run_batch making its progress
    // calls one at a time. The values count finished sessions; they are not seeds.
    std::vector<int> reported;
    const auto summaries = run_batch(vocabulary, base, 6, 2, [&](int finished, int total) {
        EXPECT_EQ(total, 6);
        reported.push_back(finished);
    });
    ASSERT_EQ(summaries.size(), 6u);
    EXPECT_EQ(reported, (std::vector<int>{1, 2, 3, 4, 5, 6}));
    for (std::size_t i = 0; i < summaries.size(); ++i) {
        SimulationSettings alone = base;
        // Position i must hold seed 40 + i, whichever thread finished first: summaries[2] has to
        // match a lone run with seed 42.
        alone.seed = 40 + i;
        const SimulatedSession expected = summarise_session(run_simulation(vocabulary, alone), alone.seed);
        EXPECT_EQ(summaries[i].seed, expected.seed);
        EXPECT_EQ(summaries[i].target, expected.target);
        EXPECT_EQ(summaries[i].prediction, expected.prediction);
        EXPECT_EQ(summaries[i].probes, expected.probes);
    }

    base.strategy = "field";
    EXPECT_EQ(run_batch(vocabulary, base, 2, 2).size(), 2u);
}

TEST(SimulationBatchTest, OnlyASufficientlySupportedWordCountsAsAPrediction) {
    const Json metrics{{"probes", 12}};
    const std::vector<std::tuple<Json, bool, SessionOutcome>> cases{
        {"sea", true, SessionOutcome::hit},
        {"bee", true, SessionOutcome::false_word},
        {"bee", false, SessionOutcome::abstained},  // the Bayesian engine names its leader regardless
        {nullptr, false, SessionOutcome::abstained},
    };
    // The target is sea in all cases, so the outcome turns on the prediction and the evidence
    // flag. With the flag false, a wrong word and a null prediction both give abstained.
    for (const auto& [prediction, sufficient, outcome] : cases) {
        const Json result{{"prediction", prediction}, {"evidence_sufficient", sufficient}, {"target", "sea"}, {"metrics", metrics}};
        const SimulatedSession summary = summarise_session(result, 3);
        EXPECT_EQ(summary.outcome, outcome);
        EXPECT_EQ(summary.probes, 12);
    }
}

TEST(SimulationBatchTest, PureNoiseYieldsNoFalseWordsFromTheBayesianSearch) {
    const auto& vocabulary = shipped_subset(512);
    SimulationSettings base;
    base.responder = Responder::pure_noise;
    base.seed = 1000;
    int false_words = 0;
    // Sessions that abstain or hit the target by luck pass; what must not occur in these 20
    // sessions is a wrong word claimed with sufficient evidence.
    for (const auto& summary : run_batch(vocabulary, base, 20, 2)) false_words += summary.outcome == SessionOutcome::false_word;
    EXPECT_EQ(false_words, 0);
}
