/*
 * Drives the verified engine with scripted answers and checks both its verdicts and the trail it
 * leaves in history and audit. A session alternates selecting a probe and observing its response,
 * first in discovery and then, if recognition is available, in confirmation rounds over a frozen
 * set of words, until commit locks the result. The tests cover the slot arithmetic, the enforced
 * call order, the control and repeat trials, and the ways a search ends without a prediction. The
 * last test scores hand-made confirmation rows directly, with no engine involved.
 */
#include "core/error.hpp"
#include "inference/verified_inference_engine.hpp"
#include "test_vocabulary.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

using namespace tavrin;

namespace {

// The order matters: make_vocabulary gives earlier words higher frequencies, and first_words takes
// its words from the front.
const std::vector<std::string> kWords{"apple", "ape", "bee", "cheese", "eagle", "table", "sea", "we", "breeze", "horse", "tree", "paris"};

// Past the twelfth word the list starts over with the index appended, so index 12 gives "apple12"
// and index 15 "cheese15", which keeps the words distinct.
std::vector<std::string> first_words(std::size_t n) {
    std::vector<std::string> words;
    for (std::size_t i = 0; i < n; ++i) words.push_back(kWords[i % kWords.size()] + (i < kWords.size() ? "" : std::to_string(i)));
    return words;
}

// A clear, consistent respondent: yes (0.95) when the probe relates to the target, else no (0.05).
ResponseEstimate scripted_answer(const std::shared_ptr<const Vocabulary>& vocabulary, const std::string& target, const Probe& probe) {
    // The target must be in the vocabulary, since the result of find is dereferenced unchecked.
    const double relation = (*probe_relationship(vocabulary, probe))(static_cast<Eigen::Index>(*vocabulary->find(target)));
    const double score = relation > 0.5 ? 0.95 : 0.05;
    ResponseEstimate estimate;
    estimate.recognition_score = estimate.semantic_score = estimate.letter_score = score;
    estimate.quality = 1.0;
    estimate.uncertainty = 0.0;
    estimate.calibrated = true;
    return estimate;
}

// Select and observe strictly alternate, as the engine demands. The limit ends the loop even if
// the engine never asks to stop, so a stopping error shows up as a failed expectation instead of a
// hang.
void drive(VerifiedInferenceEngine& engine, const std::function<ResponseEstimate(const Probe&)>& answer, int limit = 1000) {
    for (int i = 0; i < limit && !engine.should_stop(); ++i) {
        const Probe probe = engine.select_next_probe();
        engine.observe(probe, answer(probe));
    }
}

// Turns a thrown Error into its message so that a test can compare the exact text. An action that
// does not throw yields "no failure", which fails that comparison, and exceptions of other types
// pass through to the test framework.
std::string failure_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& error) {
        return error.what();
    }
    return "no failure";
}

// Keeps the audit's order, so element k is the k-th event of that name. The result holds pointers
// and not copies: read them while the engine lives and before it records anything more.
std::vector<const Json*> audit_events(const VerifiedInferenceEngine& engine, const std::string& event) {
    std::vector<const Json*> found;
    for (const auto& record : engine.audit()) {
        if (record["event"] == event) found.push_back(&record);
    }
    return found;
}

}  // namespace

// The offline self-test's verified step: uninformative input must never yield a word.
TEST(VerifiedInferenceEngineTest, DefaultEstimatesOnTheShippedPackGiveNoPrediction) {
    const std::shared_ptr<const Vocabulary> vocabulary = Vocabulary::load()->subset(16);
    VerifiedEngineSettings settings;
    settings.max_probes = 5;
    VerifiedInferenceEngine engine(vocabulary, settings);
    // Runs exactly max_probes trials without asking should_stop, which is checked only afterwards.
    for (int i = 0; i < 5; ++i) {
        const Probe probe = engine.select_next_probe();
        engine.observe(probe, ResponseEstimate{});
    }
    EXPECT_TRUE(engine.should_stop());
    const Json result = engine.commit();
    EXPECT_TRUE(result["prediction"].is_null());
    EXPECT_FALSE(result["evidence_sufficient"].get<bool>());
    EXPECT_EQ(result["status"], "Inconclusive \xc2\xb7 No word passed all evidence checks");
    EXPECT_EQ(result["strategy"], "verified");
    EXPECT_EQ(result["evidence_model"], "multiview-frozen-confirmation-2");
    // The leading word is still reported, but apart from the prediction, which stays null.
    EXPECT_TRUE(result["tentative_candidate"].is_string());
    // With 5 probes against a 24-trial confirmation budget the design is frozen at once.
    EXPECT_FALSE(result["verification_design"].is_null());
    EXPECT_FALSE(result["verification"]["passed"].get<bool>());
    EXPECT_FALSE(result["decision_audit"].empty());
    for (const auto& record : result["history"]) EXPECT_EQ(record["excluded_reason"], "unavailable_response_channel");
}

TEST(VerifiedInferenceEngineTest, FinalistAndControlSlotsFollowTheVocabularySize) {
    struct Case {
        std::size_t words;
        int repetitions;
        int finalists, controls, rounds, budget;
    };
    // The budget is finalists plus controls, times rounds: (4 + 2) * 4 = 24 for sixteen words.
    // Three words leave room for two finalists and one control, two words for no control. The last
    // case asks for two repetitions and still expects three rounds, so the budget is 6 * 3 = 18.
    for (const Case& c : {Case{16, 4, 4, 2, 4, 24}, Case{3, 4, 2, 1, 4, 12}, Case{2, 4, 2, 0, 4, 8}, Case{16, 2, 4, 2, 3, 18}}) {
        VerifiedEngineSettings settings;
        settings.finalist_repetitions = c.repetitions;
        const VerifiedInferenceEngine engine(make_vocabulary(first_words(c.words)), settings);
        EXPECT_EQ(engine.finalist_slots(), c.finalists) << c.words;
        EXPECT_EQ(engine.control_slots(), c.controls) << c.words;
        EXPECT_EQ(engine.rounds_required(), c.rounds) << c.words;
        EXPECT_EQ(engine.verification_budget(), c.budget) << c.words;
    }
}

TEST(VerifiedInferenceEngineTest, DriverOrderIsEnforced) {
    const auto vocabulary = make_vocabulary(kWords);
    VerifiedInferenceEngine engine(vocabulary);
    // This probe stays outstanding over the next three checks, each of which must be refused
    // without disturbing it, since it is observed normally afterwards.
    const Probe probe = engine.select_next_probe();
    EXPECT_EQ(failure_of([&] { engine.select_next_probe(); }), "A presented probe must be observed before selecting another");
    EXPECT_EQ(failure_of([&] { engine.commit(); }), "Cannot commit while a stimulus is awaiting its response");
    Probe other = probe;
    // A changed value alone is enough to make it a different stimulus.
    other.value += "x";
    EXPECT_EQ(failure_of([&] { engine.observe(other, ResponseEstimate{}); }), "Response must correspond to the outstanding selected stimulus");
    engine.observe(probe, scripted_answer(vocabulary, "cheese", probe));
    // The first observation used up the outstanding probe, so even the same probe is now refused.
    EXPECT_EQ(failure_of([&] { engine.observe(probe, ResponseEstimate{}); }), "Response must correspond to the outstanding selected stimulus");
    const Json first = engine.commit();
    // A second commit returns the same result and does not fail.
    EXPECT_EQ(engine.commit(), first);
    EXPECT_EQ(failure_of([&] { engine.select_next_probe(); }), "Search finished; prediction must be committed");
    // After the commit the lock is reported before any mismatch of the probe, hence a different
    // message from the one above.
    EXPECT_EQ(failure_of([&] { engine.observe(probe, ResponseEstimate{}); }), "Prediction is locked");
}

TEST(VerifiedInferenceEngineTest, NeutralControlsAndDelayedRepeatsInDiscovery) {
    const auto vocabulary = make_vocabulary(kWords);
    VerifiedInferenceEngine engine(vocabulary);
    auto answer = [&](const Probe& probe) { return scripted_answer(vocabulary, "cheese", probe); };
    // Sixteen trials are just enough to reach both special slots, the control at index 10 and the
    // delayed repeat at index 15.
    for (int i = 0; i < 16; ++i) {
        const Probe probe = engine.select_next_probe();
        engine.observe(probe, answer(probe));
    }
    ASSERT_EQ(engine.phase(), "discovery");
    const auto& history = engine.history();
    const Probe control = Probe::from_json(history[10]["probe"]);
    EXPECT_EQ(control.kind, "neutral");
    EXPECT_EQ(control.text, "\xc2\xb7");
    EXPECT_EQ(history[10]["stage"], "QUALITY_CONTROL");
    EXPECT_EQ(history[10]["excluded_reason"], "control_excluded_from_posterior");
    // Zero weight means the control's answer cannot shift belief towards any word.
    EXPECT_EQ(history[10]["evidence_weight"].get<double>(), 0.0);

    EXPECT_EQ(history[15]["stage"], "REPEATABILITY_CHECK");
    const std::string repeated = Probe::from_json(history[15]["probe"]).key();
    bool seen_before = false;
    // Looks only at indexes 0 to 10, so the repeated probe must have been shown at least five
    // trials before index 15; a repeat of a more recent probe fails here.
    for (int i = 0; i < 11; ++i) seen_before |= Probe::from_json(history[static_cast<std::size_t>(i)]["probe"]).key() == repeated;
    EXPECT_TRUE(seen_before);
    for (const auto& record : history) EXPECT_EQ(record["phase"], "discovery");

    const auto selected = audit_events(engine, "probe_selected");
    // One selection event per trial lets the audit be indexed by trial number below.
    ASSERT_EQ(selected.size(), 16u);
    EXPECT_EQ((*selected[10])["rationale"], "Neutral acquisition control; excluded from word evidence");
    EXPECT_EQ((*selected[15])["rationale"], "Delayed repeat tests whether an earlier informative response replicates");
    const auto weighed = audit_events(engine, "options_weighed");
    ASSERT_FALSE(weighed.empty());
    EXPECT_EQ((*weighed[0])["alternatives"].size(), 8u);
    // A consistent respondent never contradicts itself on a repeat.
    EXPECT_EQ(engine.diagnostics()["repeat_disagreements"], 0);
}

TEST(VerifiedInferenceEngineTest, ConsistentRespondentIsConfirmedOnFrozenBalancedRounds) {
    const auto vocabulary = make_vocabulary(kWords);
    VerifiedInferenceEngine engine(vocabulary);
    drive(engine, [&](const Probe& probe) { return scripted_answer(vocabulary, "breeze", probe); });
    EXPECT_EQ(engine.phase(), "complete");
    const Json result = engine.commit();
    EXPECT_EQ(result["prediction"], "breeze");
    EXPECT_EQ(result["status"], "Word supported by discovery and repeated confirmation");
    EXPECT_TRUE(result["verification"]["passed"].get<bool>());
    EXPECT_EQ(result["verification"]["reason"], "Balanced confirmation passed");
    EXPECT_EQ(result["verification"]["complete_rounds"], 4);
    EXPECT_TRUE(result["diagnostics"]["prior_robust"].get<bool>());

    const Json& design = result["verification_design"];
    EXPECT_EQ(design["selection"], "frozen before fresh confirmation responses");
    EXPECT_EQ(design["finalists"].size(), 4u);
    EXPECT_EQ(design["controls"].size(), 2u);
    std::set<std::string> frozen;
    for (const auto& word : design["finalists"]) frozen.insert(word.get<std::string>());
    // Checked before the controls join the set: a control must not also be a finalist. The final
    // size, 4 + 2 = 6, then shows that all frozen words are distinct.
    for (const auto& word : design["controls"]) EXPECT_FALSE(frozen.count(word.get<std::string>()));
    for (const auto& word : design["controls"]) frozen.insert(word.get<std::string>());
    EXPECT_EQ(frozen.size(), 6u);

    // Every round shows each frozen word once, and no round starts with the probe just shown.
    const auto rounds = audit_events(engine, "verification_round");
    ASSERT_EQ(rounds.size(), 4u);
    // Index in the history of the first confirmation trial, from which each round's trials are
    // located.
    const std::size_t start = design["start_trial"].get<std::size_t>();
    const auto& history = engine.history();
    for (std::size_t r = 0; r < rounds.size(); ++r) {
        const Json& order = (*rounds[r])["order"];
        EXPECT_EQ((*rounds[r])["round"], r + 1);
        EXPECT_EQ(std::set<std::string>(order.begin(), order.end()), frozen);
        for (std::size_t k = 0; k < order.size(); ++k) {
            // Rounds lie back to back, six trials each. With a start of 40, the second word of the
            // third round (r = 2, k = 1) is at 40 + 12 + 1 = 53.
            const Json& record = history[start + r * 6 + k];
            EXPECT_EQ(record["probe"]["value"], order[k]);
            EXPECT_EQ(record["probe"]["kind"], "finalist");
            EXPECT_EQ(record["stage"], "INDEPENDENT_CONFIRMATION");
            EXPECT_EQ(record["phase"], "verification");
        }
        // The guard matters only if confirmation began with the very first trial: there is no
        // earlier record then, and the unsigned index would wrap.
        if (start + r * 6 > 0) {
            EXPECT_NE(history[start + r * 6 - 1]["probe"]["value"], order[0]);
        }
    }
    EXPECT_EQ(audit_events(engine, "verification_frozen").size(), 1u);
}

TEST(VerifiedInferenceEngineTest, WithoutRecognitionTheSearchNeverConfirmsAndAbstains) {
    const auto vocabulary = make_vocabulary(kWords);
    VerifiedEngineSettings settings;
    settings.max_probes = 30;
    // Recognition is left out of the map, which disables it. The semantic channel is available but
    // has no measured rates, so its sensitivity falls back to 0.65, as checked below.
    settings.planning_profiles = std::map<std::string, ChannelProfile>{{"letter", {true, 0.8, 0.8}}, {"semantic", {true, std::nullopt, std::nullopt}}};
    VerifiedInferenceEngine engine(vocabulary, settings);
    EXPECT_FALSE(engine.enabled("recognition"));
    EXPECT_EQ(engine.channel_reliability("semantic").sensitivity, 0.65);
    drive(engine, [&](const Probe& probe) { return scripted_answer(vocabulary, "cheese", probe); });
    EXPECT_EQ(engine.phase(), "discovery");
    // With confirmation out of reach, the search spends its whole budget even though the answers
    // are consistent.
    EXPECT_EQ(engine.trial_count(), 30u);
    const Json result = engine.commit();
    EXPECT_TRUE(result["prediction"].is_null());
    EXPECT_EQ(result["verification"]["reason"], "Independent confirmation was not reached");
    EXPECT_TRUE(result["verification_design"].is_null());
    EXPECT_FALSE(result["diagnostics"]["views"].contains("recognition"));
    for (const auto& record : result["history"]) EXPECT_NE(record["probe"]["kind"], "recognition");

    VerifiedEngineSettings none;
    // The only channel listed is unavailable, so the failure appears at the first selection and
    // not in the constructor.
    none.planning_profiles = std::map<std::string, ChannelProfile>{{"letter", {false, std::nullopt, std::nullopt}}};
    VerifiedInferenceEngine silent(vocabulary, none);
    EXPECT_EQ(failure_of([&] { silent.select_next_probe(); }), "No calibrated response channel is available");
}

TEST(VerifiedConfirmationTest, PassRequiresCompleteRoundsAFinalistWinnerAndTheMargin) {
    const ConfirmationDesign design{{"alpha", "beta"}, {"gamma"}, 3};
    // The first finalist's logit per round is margin / 3 while the others sit at 0.5, so the
    // accumulated margin over three rounds equals `margin`.
    auto rounds_with = [&](const std::string& leader, double margin) {
        std::vector<ConfirmationRow> rows;
        // The inverse of the logit: a margin of 3 gives a score of about 0.731, whose logit is 1,
        // and three rounds add up to 3. A score of 0.5 has logit 0, so the other words add
        // nothing.
        const double score = 1.0 / (1.0 + std::exp(-margin / 3.0));
        for (int round = 0; round < 3; ++round) {
            for (const std::string word : {"alpha", "beta", "gamma"}) rows.push_back({round, word, word == leader ? score : 0.5, 1.0, true});
        }
        return rows;
    };
    // The pair 2.99 and 3.0 brackets the required margin. In both cases "alpha" leads every round,
    // so only the margin can decide the outcome.
    const Json below = score_confirmation(design, rounds_with("alpha", 2.99), 1.0);
    EXPECT_FALSE(below["passed"].get<bool>());
    EXPECT_NEAR(below["log_evidence_margin"].get<double>(), 2.99, 1e-9);
    EXPECT_EQ(below["reason"], "Fresh recognition responses did not consistently distinguish one finalist");
    const Json above = score_confirmation(design, rounds_with("alpha", 3.0), 1.0);
    EXPECT_TRUE(above["passed"].get<bool>());
    EXPECT_EQ(above["winner"], "alpha");
    EXPECT_EQ(above["round_wins"], 3);
    EXPECT_EQ(above["round_winners"], Json::array({"alpha", "alpha", "alpha"}));
    EXPECT_FALSE(above["error_rate_calibrated"].get<bool>());

    // A control may win on evidence and be named the winner, but the test passes only for a
    // finalist, however large the margin.
    const Json control = score_confirmation(design, rounds_with("gamma", 12.0), 1.0);
    EXPECT_EQ(control["winner"], "gamma");
    EXPECT_FALSE(control["passed"].get<bool>());

    auto low_quality = rounds_with("alpha", 12.0);
    // Rows run three to a round, so index 4 is 1 * 3 + 1. One unusable response discards its whole
    // round. The two rounds left still give "alpha" a margin of 2 * 4 = 8, well above 3, so the
    // failure comes from the missing round and not from weak evidence.
    low_quality[4].valid = false;  // round 2's "beta" response was unusable
    const Json incomplete = score_confirmation(design, low_quality, 1.0);
    EXPECT_EQ(incomplete["complete_rounds"], 2);
    EXPECT_FALSE(incomplete["passed"].get<bool>());

    std::vector<ConfirmationRow> none = rounds_with("alpha", 12.0);
    // With the control unusable in every round, no round is complete, although both finalists
    // answered validly throughout.
    for (auto& row : none) row.valid = row.word != "gamma";
    const Json empty = score_confirmation(design, none, 1.0);
    // Compares the whole object: with nothing to score, the result has just these three keys, so
    // readers cannot count on a winner or a margin being there.
    EXPECT_EQ(empty, (Json{{"passed", false}, {"complete_rounds", 0}, {"reason", "No complete valid confirmation round"}}));
}
