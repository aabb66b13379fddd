/*
 * Checks the pieces that prepare a session before any trial runs: the progress wording, the seeded
 * random streams, the engine built from a protocol, and the labels stored with a trial. In the
 * engine test a Protocol becomes an EngineSetup through engine_setup, create_engine turns that
 * into an engine, and a dynamic_cast shows which class and which settings came out. The tests
 * share no state; the vocabulary is built anew where it is needed.
 */
#include "experiments/protocol.hpp"
#include "experiments/session_setup.hpp"
#include "experiments/trial_labels.hpp"
#include "inference/field/field_inference_engine.hpp"
#include "inference/verified_inference_engine.hpp"
#include "session_fixtures.hpp"

#include <gtest/gtest.h>

using namespace tavrin;

namespace {

TEST(SessionSetup, ProgressNamesTheStageInCapitalisedWords) {
    EXPECT_EQ(progress_phase(false, "INITIALIZATION"), "Initialization");
    EXPECT_EQ(progress_phase(false, "FINALIST_CONFIRMATION"), "Finalist Confirmation");
    // A true first argument wins over the stage name: the same stage that reads "Finalist
    // Confirmation" above is hidden behind the calibration wording.
    EXPECT_EQ(progress_phase(true, "FINALIST_CONFIRMATION"), "Personal calibration");
}

TEST(SessionSetup, StreamsAreReproducibleAndIndependent) {
    SessionStreams first(42);
    SessionStreams again(42);
    SessionStreams other(43);
    // The value is kept because next_u64 advances the stream. Every comparison below is therefore
    // between first draws: equal for the same seed and stream, different for another stream or
    // another seed.
    const auto a = first.target.next_u64();
    EXPECT_EQ(a, again.target.next_u64());
    EXPECT_NE(a, first.probe.next_u64());
    EXPECT_NE(a, other.target.next_u64());
}

// The protocol's search settings reach whichever engine the strategy names.
TEST(SessionSetup, ProtocolSettingsReachTheEngine) {
    const auto vocabulary = fixtures::shipped_subset(64);
    const Protocol protocol = Protocol::from_dict({{"strategy", "field"}, {"finalist_count", 3}, {"repetitions", 2},
                                                   {"permutation_alpha", 0.01}, {"target_confidence", 0.8},
                                                   {"use_confirmation", false}, {"prior", "frequency"}, {"max_probes", 30}});
    EngineSetup setup = engine_setup(protocol, "blind", 9);
    auto engine = create_engine(vocabulary, setup);
    const auto* field = dynamic_cast<FieldInferenceEngine*>(engine.get());
    ASSERT_NE(field, nullptr);
    // The seed comes from the third argument of engine_setup, as the protocol dictionary above
    // names none.
    EXPECT_EQ(field->settings().seed, 9u);
    EXPECT_EQ(field->settings().max_probes, 30);
    EXPECT_EQ(field->settings().prior, "frequency");
    EXPECT_EQ(field->settings().finalist_count, 3);
    EXPECT_EQ(field->settings().finalist_repetitions, 2);
    EXPECT_DOUBLE_EQ(field->settings().alpha, 0.01);
    EXPECT_DOUBLE_EQ(field->settings().target_confidence, 0.8);
    EXPECT_FALSE(field->settings().confirmation);
    // A protocol stored before the preparation could be chosen runs the preparation it ran with.
    EXPECT_EQ(field->settings().preparation, FieldPreparation::variance);
    const Protocol whitened = Protocol::from_dict({{"strategy", "field"}, {"field_preparation", "whitened"}});
    const auto whitened_engine = create_engine(vocabulary, engine_setup(whitened, "blind", 9));
    EXPECT_EQ(dynamic_cast<FieldInferenceEngine*>(whitened_engine.get())->settings().preparation, FieldPreparation::whitened);
    EXPECT_EQ(whitened_engine->commit()["evidence_model"], "semantic-field-2");
    // Evaluations search from a uniform prior whatever the protocol says.
    EXPECT_EQ(engine_setup(protocol, "evaluation", 9).prior, "uniform");

    // The setup is reused with a new strategy name, so the choice of class depends on that name
    // alone. The engine is a temporary that lives to the end of the statement, which is long
    // enough for a null check.
    setup.strategy = "verified";
    EXPECT_NE(dynamic_cast<VerifiedInferenceEngine*>(create_engine(vocabulary, setup).get()), nullptr);
    setup.strategy = "letter";
    const auto bayesian = create_engine(vocabulary, setup);
    ASSERT_NE(dynamic_cast<InferenceEngine*>(bayesian.get()), nullptr);
    EXPECT_EQ(dynamic_cast<InferenceEngine*>(bayesian.get())->strategy_name(), "letter");
    setup.strategy = "guessing";
    // An unknown strategy name must throw; falling back to some default engine would run a session
    // under the wrong name.
    EXPECT_ANY_THROW(create_engine(vocabulary, setup));
}

TEST(TrialLabels, EachProbeLabelsOnlyItsOwnChannel) {
    const auto vocabulary = fixtures::shipped_subset(2000);
    const std::string target = vocabulary->words()[10];
    const Json word = trial_labels(vocabulary, target, Probe{"word", "X", target, std::nullopt, std::nullopt});
    // Channels that do not apply are present as null, which keeps "not measured here" apart from
    // the 0.0 that a wrong word gets below.
    EXPECT_EQ(word, (Json{{"label", 1.0}, {"semantic_label", nullptr}, {"letter_label", nullptr}, {"probe_kind", "word"}}));
    const Json other = trial_labels(vocabulary, target, Probe{"word", "X", vocabulary->words()[11], std::nullopt, std::nullopt});
    EXPECT_EQ(other["label"], 0.0);
    const std::string first_letter(1, target.front());
    const Json letter = trial_labels(vocabulary, target, Probe{"first", "X", first_letter, std::nullopt, std::nullopt});
    EXPECT_TRUE(letter["label"].is_null());
    EXPECT_EQ(letter["letter_label"], 1.0);
    const Json semantic = trial_labels(vocabulary, target, Probe{"semantic", "X", target, std::nullopt, std::nullopt});
    EXPECT_GT(semantic["semantic_label"].get<double>(), 0.5);
    // A neutral probe has no label keys at all, not even null ones, so readers must test for the
    // key first.
    EXPECT_EQ(trial_labels(vocabulary, target, Probe{"neutral", "·", "·", std::nullopt, std::nullopt}),
              (Json{{"probe_kind", "neutral"}}));
}

}  // namespace
