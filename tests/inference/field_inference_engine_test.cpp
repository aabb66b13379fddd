#include "inference/field/field_inference_engine.hpp"
#include "inference/field/response_preparation.hpp"

#include "core/error.hpp"
#include "field_test_session.hpp"
#include "inference/relation_index.hpp"
#include "semantics/vocabulary.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <optional>

using namespace tavrin;

namespace {

ResponseEstimate estimate_with(double score, double quality = 1.0) {
    ResponseEstimate estimate;
    estimate.recognition_score = estimate.semantic_score = estimate.letter_score = score;
    estimate.quality = quality;
    estimate.uncertainty = 0.0;
    estimate.calibrated = true;
    return estimate;
}

// Answers every probe with (relation of the probe at the target) x effect + noise, as the
// centred score of an estimate.
class ScriptedResponder {
public:
    ScriptedResponder(RelationIndex& relations, std::size_t target, double effect, double noise, std::uint64_t seed)
        : relations_(relations), target_(static_cast<Eigen::Index>(target)), effect_(effect), noise_(noise), rng_(seed) {}

    ResponseEstimate respond(const Probe& probe) {
        const double relation = (*relations_.relation(probe))(target_);
        return estimate_with(0.5 + relation * effect_ + noise_ * rng_.normal());
    }

private:
    RelationIndex& relations_;
    Eigen::Index target_;
    double effect_;
    double noise_;
    Random rng_;
};

// Pure noise as in the offline self-test: every score the same clipped normal draw.
class NoiseResponder {
public:
    explicit NoiseResponder(std::uint64_t seed) : rng_(seed) {}
    ResponseEstimate respond(const Probe&) { return estimate_with(std::clamp(0.5 + 0.18 * rng_.normal(), 0.01, 0.99)); }

private:
    Random rng_;
};

template <typename Responder>
Json run_session(FieldInferenceEngine& engine, Responder& responder) {
    while (!engine.should_stop()) {
        const Probe probe = engine.select_next_probe();
        engine.observe(probe, responder.respond(probe));
    }
    return engine.commit();
}

std::shared_ptr<Vocabulary> small_vocabulary(std::size_t count) { return make_vocabulary(field_test_words(count)); }

std::shared_ptr<const Vocabulary> shipped_subset() {
    static const std::shared_ptr<const Vocabulary> subset = Vocabulary::load()->subset(512);
    return subset;
}

template <typename Call>
void expect_message(Call call, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "expected: " << message;
    } catch (const std::exception& error) {
        EXPECT_EQ(std::string(error.what()), message);
    }
}

}  // namespace

TEST(FieldInferenceEngine, DefaultsDeriveBudgetLooksAndFinalists) {
    FieldInferenceEngine engine(small_vocabulary(40));
    EXPECT_EQ(engine.confirmation_budget(), 18);
    EXPECT_EQ(engine.looks(), 10);
    EXPECT_DOUBLE_EQ(engine.confirmation_alpha(), 0.005);
    EXPECT_TRUE(engine.accepts_windows());
    EXPECT_FALSE(FieldInferenceEngine::requires_calibration());
    EXPECT_EQ(engine.stage(), "INITIALIZATION");
    EXPECT_EQ(engine.phase(), "discovery");
    EXPECT_DOUBLE_EQ(engine.initial_entropy(), std::log(40.0));

    EXPECT_EQ(FieldInferenceEngine(small_vocabulary(4)).finalist_count(), 2);
    EXPECT_EQ(FieldInferenceEngine(small_vocabulary(3)).finalist_count(), 2);
    FieldEngineSettings clamped;
    clamped.finalist_repetitions = 1;
    clamped.max_rounds = 1;
    clamped.target_confidence = 2.0;
    FieldInferenceEngine clamped_engine(small_vocabulary(40), clamped);
    EXPECT_EQ(clamped_engine.min_rounds(), 2);
    EXPECT_EQ(clamped_engine.max_rounds(), 2);
    EXPECT_DOUBLE_EQ(clamped_engine.target_confidence(), 0.999999);
}

TEST(FieldInferenceEngine, ProtocolErrorsAndLockedResult) {
    FieldInferenceEngine engine(small_vocabulary(40));
    const Probe probe = engine.select_next_probe();
    expect_message([&] { engine.select_next_probe(); }, "A presented probe must be observed before selecting another");
    Probe other = probe;
    other.value += "x";
    EXPECT_THROW(engine.observe(other, estimate_with(0.7)), InvalidArgument);
    expect_message([&] { engine.observe(other, estimate_with(0.7)); }, "Response must correspond to the outstanding selected stimulus");
    expect_message([&] { engine.commit(); }, "Cannot commit while a stimulus is awaiting its response");

    // An invalid window is recorded as unusable with quality 0 and leaves the decoder unchanged.
    const Json ranking = engine.observe_window(probe, ResponseWindow{});
    EXPECT_EQ(ranking.size(), 5u);
    EXPECT_EQ(engine.history().back()["excluded_reason"], "unusable_response_window");
    EXPECT_EQ(engine.history().back()["quality"], 0.0);
    EXPECT_EQ(engine.decoder().trials(), 0u);

    // Unusable estimates, controls and accepted trials, with no probe pending.
    engine.observe(probe, estimate_with(0.7, 0.0));
    EXPECT_EQ(engine.history().back()["excluded_reason"], "unusable_response_estimate");
    engine.observe(Probe{"fixation", "+", "", std::nullopt, std::nullopt}, estimate_with(0.7));
    EXPECT_EQ(engine.history().back()["excluded_reason"], "control_excluded_from_evidence");
    engine.observe(probe, estimate_with(0.7));
    EXPECT_EQ(engine.history().back()["accepted"], true);
    EXPECT_EQ(engine.history().back()["index"], 4);
    EXPECT_EQ(engine.decoder().trials(), 1u);

    const Json first = engine.commit();
    EXPECT_EQ(first, engine.commit());
    EXPECT_EQ(engine.stage(), "COMPLETE");
    expect_message([&] { engine.observe(probe, estimate_with(0.7)); }, "Prediction is locked");
    expect_message([&] { engine.select_next_probe(); }, "Search finished; prediction must be committed");
    EXPECT_EQ(first["prediction"], nullptr);
    EXPECT_EQ(first["confirmation"]["reason"], "Confirmation was never reached");
    EXPECT_EQ(first["failed_checks"], Json::array({"confidence", "confirmation", "agreement"}));
    EXPECT_EQ(first["strategy"], "semantic-field");
    EXPECT_EQ(first["evidence_model"], "semantic-field-1");
    EXPECT_EQ(first["encoder"]["rejected"], 1);
}

TEST(FieldInferenceEngine, FullBudgetCapsRoundsAndNeverOpensWithTheLastWord) {
    FieldInferenceEngine engine(small_vocabulary(200));
    NoiseResponder noise(9);
    const Json result = run_session(engine, noise);
    ASSERT_TRUE(result["confirmation_design"].is_object());
    const Json& design = result["confirmation_design"];
    EXPECT_LE(design["start_trial"].get<int>(), 142);
    // Recorded as they stood before the cap.
    EXPECT_EQ(design["max_rounds"], 12);
    EXPECT_DOUBLE_EQ(design["per_look_alpha"].get<double>(), 0.005);
    EXPECT_EQ(engine.max_rounds(), 3);
    EXPECT_DOUBLE_EQ(engine.confirmation_alpha(), 0.05);
    EXPECT_EQ(result["trials"].get<int>(), 160);

    // Each round shows every frozen word once; its first word is never the previous trial's.
    const auto& history = engine.history();
    int rounds = 0;
    for (const auto& event : engine.audit()) {
        if (event["event"] != "confirmation_round") continue;
        ++rounds;
        EXPECT_EQ(event["order"].size(), 6u);
    }
    EXPECT_EQ(rounds, 3);
    const int start = design["start_trial"].get<int>();
    for (int t = start; t < 160; t += 6) {
        ASSERT_GT(t, 0);
        EXPECT_NE(history[static_cast<std::size_t>(t)]["probe"]["value"], history[static_cast<std::size_t>(t - 1)]["probe"]["value"]);
        EXPECT_EQ(history[static_cast<std::size_t>(t)]["stage"], "INDEPENDENT_CONFIRMATION");
    }
    EXPECT_EQ(result["confirmation"]["complete_rounds"], 3);
    EXPECT_EQ(result["confirmation"]["per_look_alpha"], 0.05);
    EXPECT_EQ(result["prediction"], nullptr);
}

// The budget's freeze (and its permutation null) happens when the trial that leaves only the
// confirmation budget is recorded, so the selection that follows does no heavy work.
TEST(FieldInferenceEngine, BudgetFreezeHappensWhenTheTrialIsRecorded) {
    FieldInferenceEngine engine(small_vocabulary(200));
    NoiseResponder noise(9);
    while (engine.phase() == "discovery") {
        const Probe probe = engine.select_next_probe();
        engine.observe(probe, noise.respond(probe));
    }
    EXPECT_EQ(engine.history().size(), 142u);  // 160 probes less (4 finalists + 2 controls) x 3 rounds
    EXPECT_EQ(engine.audit().back()["event"], "confirmation_round");
}

TEST(FieldInferenceEngine, RoundWithAnUnusableResponseDoesNotCount) {
    // 18 probes: confirmation begins before the first trial, with room for three rounds exactly.
    FieldEngineSettings settings;
    settings.max_probes = 18;
    FieldInferenceEngine engine(small_vocabulary(60), settings);
    Random rng(4);
    int trial = 0;
    while (!engine.should_stop()) {
        const Probe probe = engine.select_next_probe();
        EXPECT_EQ(probe.kind, "recognition");
        engine.observe(probe, estimate_with(0.5 + 0.2 * rng.normal(), trial == 8 ? 0.0 : 1.0));
        ++trial;
    }
    EXPECT_EQ(trial, 18);
    EXPECT_EQ(engine.phase(), "complete");
    const Json result = engine.commit();
    EXPECT_EQ(result["confirmation"]["complete_rounds"], 2);
    EXPECT_EQ(result["confirmation"]["reason"], "Not every frozen alternative produced a usable response in every round");
    EXPECT_FALSE(result["evidence_sufficient"]);
    EXPECT_EQ(engine.confirmation_rows().size(), 17u);
}

// Each confirmation response is read through the preparation and direction frozen with the
// finalists, not through the decoder's current ones, which move with every trial it takes in.
TEST(FieldInferenceEngine, ConfirmationRowsAreProjectedThroughThePreparationFrozenAtTheFreeze) {
    FieldEngineSettings settings;
    settings.seed = 3;
    settings.max_probes = 60;
    FieldInferenceEngine engine(small_vocabulary(60), settings);
    ScriptedResponder responder(*engine.decoder().relations_ptr(), 17, 0.3, 0.2, 8);
    std::optional<FrozenPreparation> frozen;
    Eigen::VectorXd direction;
    // The freeze comes with a selection or a recorded trial; the decoder is as it left it then.
    const auto keep_freeze = [&] {
        if (engine.phase() == "discovery" || frozen) return;
        frozen = engine.decoder().prepare().preparation;
        direction = engine.decoder().direction().value_or(Eigen::VectorXd());
    };
    std::size_t checked = 0, moved = 0;
    while (!engine.should_stop()) {
        const Probe probe = engine.select_next_probe();
        keep_freeze();
        const ResponseEstimate estimate = responder.respond(probe);
        const std::size_t rows_before = engine.confirmation_rows().size();
        engine.observe(probe, estimate);
        if (engine.confirmation_rows().size() > rows_before) {
            ASSERT_TRUE(frozen);
            ASSERT_EQ(direction.size(), frozen->columns());
            const Eigen::VectorXd response = Eigen::VectorXd::Constant(1, estimate.recognition_score - 0.5);
            const double expected = frozen->apply(response, std::nullopt, estimate.quality).dot(direction);
            EXPECT_NEAR(engine.confirmation_rows().back().projection, expected, 1e-12) << "trial " << engine.history().size();
            const double current = engine.decoder().prepare().preparation.apply(response, std::nullopt, estimate.quality)
                                       .dot(engine.decoder().direction().value_or(direction));
            moved += std::abs(current - expected) > 1e-6;
            ++checked;
        }
        keep_freeze();
    }
    EXPECT_GE(checked, 12u);
    // The decoder's own preparation moved on, so only the frozen one gives these rows.
    EXPECT_GE(moved, checked / 2);
}

TEST(FieldInferenceEngine, NoiseAbstainsLikeTheOfflineSelfTest) {
    FieldEngineSettings settings;
    settings.seed = 5;
    settings.max_probes = 40;
    settings.components = 1;
    FieldInferenceEngine engine(shipped_subset(), settings);
    EXPECT_FALSE(FieldInferenceEngine::requires_calibration());
    NoiseResponder noise(5);
    const Json result = run_session(engine, noise);
    EXPECT_EQ(result["prediction"], nullptr);
    EXPECT_TRUE(result["checks"].contains("confidence"));
    EXPECT_LT(result["confidence_reached"].get<double>(), result["confidence_target"].get<double>());
    EXPECT_LT(result["confidence_detail"]["signal_probability"].get<double>(), 0.9);
    EXPECT_LE(result["trials"].get<int>(), 40);
    EXPECT_EQ(result["encoder"]["version"], "trial-response-1");
}

// Effect 1.0 against noise 0.2 (in score units): a relevant probe moves the response by five
// noise spreads. Over 50 targets spread evenly through the vocabulary the search reports the
// target in at least 14 sessions (19 when this was written; most others end without a word) and
// another word in at most one; a decoder that reads the wrong pattern, or none, falls far below. Every reported word passed all three checks and is the
// confirmation winner, the decoder's top word and the confidence leader at once.
TEST(FieldInferenceEngine, ScriptedSignalIsReportedForMostSpreadTargets) {
    const auto vocabulary = shipped_subset();
    int hits = 0, false_words = 0;
    for (std::size_t target = 5; target < vocabulary->size(); target += 10) {
        SCOPED_TRACE("target " + vocabulary->words()[target]);
        FieldEngineSettings settings;
        settings.seed = target;
        FieldInferenceEngine engine(vocabulary, settings);
        ScriptedResponder responder(*engine.decoder().relations_ptr(), target, 1.0, 0.2, target + 100);
        const Json result = run_session(engine, responder);
        if (result["prediction"].is_null()) continue;
        const std::string word = result["prediction"];
        hits += word == vocabulary->words()[target];
        false_words += word != vocabulary->words()[target];
        EXPECT_TRUE(result["evidence_sufficient"]);
        EXPECT_EQ(result["checks"], (Json{{"confidence", true}, {"confirmation", true}, {"agreement", true}}));
        EXPECT_EQ(result["status"].get<std::string>().rfind("Reported at ", 0), 0u);
        EXPECT_EQ(result["confirmation"]["winner"], word);
        EXPECT_EQ(result["ranking"][0]["word"], word);
        EXPECT_EQ(vocabulary->words()[static_cast<std::size_t>(engine.confidence_posterior().leader())], word);
    }
    std::cout << "spread targets: 50, reported: " << hits << ", other words: " << false_words << "\n";
    EXPECT_GE(hits, 14);
    EXPECT_LE(false_words, 1);
}

// As a camera session drives it: each trial observed on a copy that prepares the next probe and
// then takes the engine's place. Through discovery, the freeze and confirmation it must choose
// and conclude exactly as an engine driven plainly.
TEST(FieldInferenceEngine, CopiesThatPrepareAheadChooseAsThePlainEngine) {
    const auto vocabulary = shipped_subset();
    FieldEngineSettings settings;
    settings.seed = 7;
    FieldInferenceEngine plain(vocabulary, settings);
    std::unique_ptr<SearchEngine> ahead = std::make_unique<FieldInferenceEngine>(vocabulary, settings);
    ScriptedResponder responder(*plain.decoder().relations_ptr(), 211, 1.0, 0.2, 3);
    while (!plain.should_stop()) {
        ASSERT_FALSE(ahead->should_stop());
        const Probe probe = plain.select_next_probe();
        ASSERT_EQ(ahead->select_next_probe(), probe) << "trial " << plain.history().size();
        const ResponseEstimate estimate = responder.respond(probe);
        plain.observe(probe, estimate);
        std::unique_ptr<SearchEngine> copy = ahead->copy();
        copy->observe(probe, estimate);
        copy->prepare_next();
        ahead = std::move(copy);
        ASSERT_EQ(ahead->stage(), plain.stage());
        ASSERT_TRUE(ahead->posterior() == plain.posterior());
    }
    EXPECT_TRUE(ahead->should_stop());
    const Json expected = plain.commit(), result = ahead->commit();
    for (const char* key : {"prediction", "status", "checks", "trials", "confidence_history", "confirmation"}) {
        EXPECT_EQ(result[key], expected[key]) << key;
    }
}

TEST(FieldInferenceEngine, WithoutConfirmationStopsAtTheTargetWithOneCheck) {
    const auto vocabulary = shipped_subset();
    FieldEngineSettings settings;
    settings.confirmation = false;
    FieldInferenceEngine engine(vocabulary, settings);
    ScriptedResponder responder(*engine.decoder().relations_ptr(), 211, 1.0, 0.2, 3);
    const Json result = run_session(engine, responder);
    EXPECT_TRUE(engine.decided());
    EXPECT_EQ(result["checks"], (Json{{"confidence", true}}));
    const Json& last = result["confidence_history"].back();
    EXPECT_GE(last["confidence"].get<double>(), 0.9);
    EXPECT_EQ(last["trial"], result["trials"]);
    for (std::size_t i = 0; i + 1 < result["confidence_history"].size(); ++i) {
        EXPECT_LT(result["confidence_history"][i]["confidence"].get<double>(), 0.9);
    }
    EXPECT_EQ(result["confirmation_design"], nullptr);
    EXPECT_EQ(result["prediction"], vocabulary->words()[211]);
}

// With the frequency prior the decoder's tempered posterior lets a frequent word lead while the
// confidence posterior and the fresh confirmation follow the responses to the target. The three
// are not one word, so the agreement check fails and nothing is reported.
TEST(FieldInferenceEngine, NoWordIsReportedWhenTheConfidenceLeaderIsNotTheDecodersTopWord) {
    const auto vocabulary = shipped_subset();
    constexpr std::size_t kTarget = 199;
    FieldEngineSettings settings;
    settings.seed = kTarget;
    settings.prior = "frequency";
    FieldInferenceEngine engine(vocabulary, settings);
    ScriptedResponder responder(*engine.decoder().relations_ptr(), kTarget, 1.0, 0.2, kTarget + 100);
    const Json result = run_session(engine, responder);
    const std::string leader = vocabulary->words()[static_cast<std::size_t>(engine.confidence_posterior().leader())];
    ASSERT_NE(leader, result["ranking"][0]["word"]);
    EXPECT_EQ(result["confirmation"]["winner"], leader);
    EXPECT_EQ(result["checks"], (Json{{"confidence", false}, {"confirmation", true}, {"agreement", false}}));
    EXPECT_EQ(result["prediction"], nullptr);
    EXPECT_FALSE(result["evidence_sufficient"]);
}
