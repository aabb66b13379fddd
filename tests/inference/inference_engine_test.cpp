/*
 * Checks the engine that turns calibrated responses into a posterior over words. Tests build an
 * engine from a vocabulary and changed settings, feed it probe and response pairs with `observe`,
 * and read the posterior, ranking and history. The full cycle is to select and observe until
 * `should_stop` holds, then `commit`, which locks the prediction. Error sentences are matched
 * exactly and weights to within rounding, so a change to either shows here.
 */
#include "core/error.hpp"
#include "inference/inference_engine.hpp"
#include "test_vocabulary.hpp"

#include <gmock/gmock.h>

#include <cmath>

using namespace tavrin;

namespace {

const std::vector<std::string> kEngineWords{"apple", "ape", "bee", "cheese", "eagle", "table", "sea", "we", "breeze", "horse", "tree", "paris"};

// The three channel scores are set alike, so the result does not depend on which channel a probe
// is routed to. Without `calibrated` the engine would drop the estimate as uncalibrated_response.
ResponseEstimate calibrated(double score, double quality = 1.0, double uncertainty = 0.0) {
    ResponseEstimate estimate;
    estimate.recognition_score = estimate.semantic_score = estimate.letter_score = score;
    estimate.quality = quality;
    estimate.uncertainty = uncertainty;
    estimate.calibrated = true;
    return estimate;
}

// Starts from the default settings, so each case differs from them only in what its lambda
// changes.
EngineSettings with(std::function<void(EngineSettings&)> change) {
    EngineSettings settings;
    change(settings);
    return settings;
}

// Compares the whole sentence, so rewording a message breaks the test. Only `Error` is caught;
// another exception type leaves the helper and fails the test by itself.
void expect_failure(const std::function<void()>& action, const std::string& message) {
    try {
        action();
        ADD_FAILURE() << "no failure: " << message;
    } catch (const Error& error) {
        EXPECT_EQ(error.what(), message);
    }
}

const Probe kLetterE{"letter", "E", "e", std::nullopt, std::nullopt};

}  // namespace

TEST(InferenceEngineTest, ConstructionChecks) {
    // Only the first three words get categories. noun.food falls on "apple" alone, which makes
    // that category too small below.
    const auto vocabulary = make_vocabulary(kEngineWords, {{"noun.food"}, {"noun.animal"}, {"noun.animal"}});
    // The limits are exclusive: a threshold of 0.5 or 1.0 is refused, while 0.51 and 0.99 are
    // accepted further down.
    const std::vector<std::pair<EngineSettings, std::string>> cases{
        {with([](auto& s) { s.max_probes = 0; }), "Invalid inference limits or temperature"},
        {with([](auto& s) { s.temperature = 0.0; }), "Invalid inference limits or temperature"},
        {with([](auto& s) { s.temperature = 1.5; }), "Invalid inference limits or temperature"},
        {with([](auto& s) { s.confidence_threshold = 0.5; }), "Invalid inference limits or temperature"},
        {with([](auto& s) { s.confidence_threshold = 1.0; }), "Invalid inference limits or temperature"},
        {with([](auto& s) { s.response_prior = 1.0; }), "Invalid likelihood calibration"},
        {with([](auto& s) { s.sensitivity = 0.4; }), "Invalid likelihood calibration"},
        {with([](auto& s) { s.specificity = 1.0; }), "Invalid likelihood calibration"},
        {with([](auto& s) { s.prior = "category"; }), "Category prior requires a protocol-disclosed category"},
        {with([](auto& s) { s.prior = "category"; s.category = "noun.food"; }), "Category must include at least two vocabulary entries"},
        {with([](auto& s) { s.prior = "vibes"; }), "Prior must be uniform, frequency, or category"},
        {with([](auto& s) { s.strategy = "psychic"; }), "Unknown probe strategy: psychic"},
    };
    for (const auto& [settings, message] : cases) expect_failure([&] { InferenceEngine(vocabulary, settings); }, message);
    expect_failure([] { InferenceEngine(make_vocabulary({"solo"})); }, "At least two candidate words are required");
    EXPECT_NO_THROW(InferenceEngine(make_vocabulary({"one", "two"})));
    EXPECT_NO_THROW(InferenceEngine(vocabulary, with([](auto& s) { s.confidence_threshold = 0.51; })));
    EXPECT_NO_THROW(InferenceEngine(vocabulary, with([](auto& s) { s.confidence_threshold = 0.99; })));
}

TEST(InferenceEngineTest, ExclusionReasons) {
    const auto vocabulary = make_vocabulary(kEngineWords);
    InferenceEngine engine(vocabulary);
    const Eigen::VectorXd before = engine.posterior();
    ResponseEstimate nan_score = calibrated(NAN);
    ResponseEstimate out_of_range = calibrated(1.5);
    // An excluded response is still written to the history, with its reason and weight 0, and
    // leaves the posterior where it was.
    const std::vector<std::pair<ResponseEstimate, std::string>> cases{
        {ResponseEstimate{}, "uncalibrated_response"},
        {nan_score, "nonfinite_response"},
        {calibrated(0.9, 0.2), "low_quality"},
        {out_of_range, "invalid_response_range"},
    };
    for (const auto& [estimate, reason] : cases) {
        engine.observe(kLetterE, estimate);
        EXPECT_EQ(engine.history().back()["excluded_reason"], reason);
        EXPECT_EQ(engine.history().back()["evidence_weight"], 0.0);
        EXPECT_TRUE(engine.posterior().isApprox(before));
    }
    EXPECT_TRUE(engine.history()[1]["response"]["letter_score"].is_null());  // NaN stored as null

    engine.observe(kLetterE, calibrated(0.99, 1.0, 1.0));
    EXPECT_EQ(engine.history().back()["excluded_reason"], "fully_uncertain_response");
    EXPECT_TRUE(engine.posterior().isApprox(before, 1e-6));
}

TEST(InferenceEngineTest, UpdateClipsAndTempers) {
    const auto vocabulary = make_vocabulary({"ab", "cd", "ae", "fg"});
    InferenceEngine engine(vocabulary);
    // The score is set against an even 0.5: words with an a get 0.99 / 0.5 = 1.98, the others 0.01
    // / 0.5 = 0.02, whose log is about -3.91 before clipping.
    engine.observe(Probe{"letter", "A", "a", std::nullopt, std::nullopt}, calibrated(0.99));
    // Members gain 0.7 ln 1.98, non-members lose 0.7 x 3 (ln 0.02 clipped at -3).
    const double member = std::exp(0.7 * std::log(1.98)), other = std::exp(-0.7 * 3.0);
    // The factors are about 1.613 and 0.122, so the total is 3.471; "ab" and "ae" end near 0.465
    // each, "cd" and "fg" near 0.035.
    const double total = 2 * member + 2 * other;
    // A share of 1e-7 is spread evenly over the four words after normalising, which keeps each of
    // them above zero however strong the evidence against it.
    const double expected_member = 0.9999999 * member / total + 1e-7 * 0.25;
    EXPECT_NEAR(engine.posterior()(0), expected_member, 1e-12);
    EXPECT_NEAR(engine.posterior()(1), 0.9999999 * other / total + 1e-7 * 0.25, 1e-12);
    EXPECT_NEAR(engine.posterior().sum(), 1.0, 1e-12);
    EXPECT_NEAR(engine.history()[0]["evidence_weight"].get<double>(), 0.7, 1e-12);
}

TEST(InferenceEngineTest, RepeatsAndCorrelatedSignaturesCountLess) {
    const auto vocabulary = make_vocabulary(kEngineWords);
    InferenceEngine engine(vocabulary);
    for (int i = 0; i < 3; ++i) engine.observe(kLetterE, calibrated(0.9));
    const auto weight = [&](int i) { return engine.history()[static_cast<std::size_t>(i)]["evidence_weight"].get<double>(); };
    // The n-th identical probe is divided by n squared and again by 1 + 0.2(n - 1). From a first
    // weight of 0.7 the next two count about 0.146 and 0.056, so asking again adds little.
    EXPECT_NEAR(weight(1), weight(0) / 4.0 / 1.2, 1e-12);
    EXPECT_NEAR(weight(2), weight(0) / 9.0 / 1.4, 1e-12);
}

TEST(InferenceEngineTest, StoppingAndCommitting) {
    const auto vocabulary = make_vocabulary(kEngineWords);
    // The budget of 30 is far above the twelve trials used, so the stop below comes from the
    // evidence.
    InferenceEngine engine(vocabulary, with([](auto& s) { s.max_probes = 30; }));
    const Probe horse{"finalist", "HORSE", "horse", std::nullopt, std::nullopt};
    // Ten letters answered truthfully for "horse", then two whole-word tests of it.
    const std::string letters = "abchilopst";
    for (const char letter : letters) {
        const bool member = std::string("horse").find(letter) != std::string::npos;
        engine.observe(Probe{"letter", std::string(1, letter), std::string(1, letter), std::nullopt, std::nullopt},
                       calibrated(member ? 0.99 : 0.01));
        EXPECT_FALSE(engine.should_stop());  // under 12 trials
    }
    engine.observe(horse, calibrated(0.99));
    EXPECT_FALSE(engine.should_stop());
    engine.observe(horse, calibrated(0.99));
    EXPECT_EQ(engine.ranking(1)[0].word, "horse");
    EXPECT_GE(engine.ranking(1)[0].score, 0.92);
    EXPECT_TRUE(engine.should_stop());
    // Selection is already refused once the stop holds, before anything is committed. After
    // `commit` the same call gives the lock message instead, so the lock is tested first.
    expect_failure([&] { engine.select_next_probe(); }, "Stopping criterion reached; commit the prediction");

    const Json first = engine.commit();
    EXPECT_EQ(first, engine.commit());
    EXPECT_EQ(first["prediction"], "horse");
    EXPECT_EQ(first["stage"], "COMPLETE");
    EXPECT_EQ(first["evidence_model"], "balanced-mixture-tempered-1");
    EXPECT_EQ(first["trials"], 12);
    std::vector<std::string> keys;
    // Walks the keys in stored order. The expected list is not alphabetical, so `Json` has to keep
    // insertion order for this to hold.
    for (auto it = first.begin(); it != first.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"prediction", "confidence", "ranking", "entropy", "trials", "evidence_sufficient",
                                              "status", "stage", "history", "vocabulary_version", "strategy", "prior",
                                              "evidence_model", "confidence_calibrated", "seed"}));
    expect_failure([&] { engine.observe(horse, calibrated(0.99)); }, "Prediction is locked; post-lock responses cannot change it");
    expect_failure([&] { engine.select_next_probe(); }, "Prediction is locked");
}

TEST(InferenceEngineTest, ProbeBudgetAndCategoryPrior) {
    const std::vector<std::vector<std::string>> categories{{"noun.food"}, {"noun.animal"}, {"noun.animal"}, {"noun.food"}};
    const auto vocabulary = make_vocabulary(kEngineWords, categories);
    InferenceEngine engine(vocabulary, with([](auto& s) {
                               s.prior = "category";
                               s.category = "noun.animal";
                               s.max_probes = 3;
                           }));
    EXPECT_EQ(engine.posterior()(0), 0.0);
    // Only "ape" and "bee" are noun.animal, so they share the prior at 1/2 each.
    EXPECT_NEAR(engine.posterior()(1), 0.5, 1e-12);
    const Probe apple{"finalist", "APPLE", "apple", std::nullopt, std::nullopt};
    // No likelihood can lift a word from a prior of zero, even three near-certain answers for it.
    for (int i = 0; i < 3; ++i) engine.observe(apple, calibrated(0.99));
    EXPECT_EQ(engine.posterior()(0), 0.0);  // outside the prior for ever
    // Stops on the budget of three, well under twelve trials. A fourth response is an error and is
    // not quietly dropped.
    EXPECT_TRUE(engine.should_stop());
    expect_failure([&] { engine.observe(apple, calibrated(0.99)); }, "Maximum probe count exceeded");
}

TEST(InferenceEngineTest, StrategiesDriveTheEngine) {
    const auto vocabulary = make_vocabulary(kEngineWords, {{"noun.food"}, {"noun.animal"}});
    for (const std::string name : {"adaptive", "random", "letter", "semantic", "information_gain", "finalist"}) {
        InferenceEngine engine(vocabulary, with([&](auto& s) {
                                   s.strategy = name;
                                   s.max_probes = 15;
                               }));
        while (!engine.should_stop()) {
            const Probe probe = engine.select_next_probe();
            // A score of 0.6 is only weakly positive, so no strategy becomes confident enough to
            // stop early and each runs to its 15 probes.
            engine.observe(probe, calibrated(0.6));
        }
        const Json result = engine.commit();
        EXPECT_EQ(result["trials"], 15) << name;
        EXPECT_EQ(result["strategy"], name);
        for (const auto& record : result["history"]) EXPECT_GE(record["expected_information_gain"].get<double>(), 0.0);
    }
    // Without the meaning channel no meaning probe is ever offered.
    EngineSettings letters_only;
    letters_only.channel_profiles["semantic"].enabled = false;
    letters_only.max_probes = 20;
    InferenceEngine engine(vocabulary, letters_only);
    while (!engine.should_stop()) {
        const Probe probe = engine.select_next_probe();
        EXPECT_NE(engine.channel_of(probe), "semantic");
        engine.observe(probe, calibrated(0.4));
    }
}

// A channel is used only where a profile switches it on: the defaults do, a profile built without
// saying so does not, and a channel without a profile stays off.
TEST(InferenceEngineTest, ChannelsAreOffUnlessAProfileSwitchesThemOn) {
    const auto vocabulary = make_vocabulary({"apple", "bee", "cheese", "eagle", "table", "sea"});
    InferenceEngine defaults(vocabulary);
    for (const char* channel : {"letter", "semantic", "recognition"}) EXPECT_TRUE(defaults.enabled(channel)) << channel;
    EngineSettings partial;
    // Assigning replaces the whole map, so "recognition" has no profile at all, while "semantic"
    // has one that leaves `enabled` at its default.
    partial.channel_profiles = {{"letter", ChannelProfile{true, 0.7, std::nullopt}}, {"semantic", ChannelProfile{}}};
    InferenceEngine engine(vocabulary, partial);
    EXPECT_TRUE(engine.enabled("letter"));
    EXPECT_FALSE(engine.enabled("semantic"));
    EXPECT_FALSE(engine.enabled("recognition"));
    // A channel without a profile can still be asked for its reliability: it answers with zero
    // sensitivity and does not throw.
    EXPECT_EQ(engine.channel_reliability("recognition").sensitivity, 0.0);
}
