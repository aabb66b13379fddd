/*
 * Exercises the reports that are derived from a SemanticFieldDecoder: leader stability, the hot
 * zone on the map, the letter profile and the channel summary. The tests build a vocabulary, shape
 * the posterior through planted trials or a chosen prior, and compare the returned Json field by
 * field. leader_stability and hot_zone return an empty optional until the decoder holds enough
 * trials, while letter_profile and channel_report already answer on a fresh decoder. The reports
 * only read the decoder, so they can be called between trials.
 */
#include "field_test_session.hpp"
#include "inference/field/decoder_diagnostics.hpp"
#include "inference/field/field_decoder.hpp"

#include <gtest/gtest.h>

using namespace tavrin;

namespace {

// Collects the keys in stored order, so comparing with a vector fixes the order of the fields as
// well as their names.
std::vector<std::string> keys_of(const Json& record) {
    std::vector<std::string> keys;
    for (const auto& item : record.items()) keys.push_back(item.key());
    return keys;
}

}  // namespace

TEST(DecoderDiagnosticsTest, LeaderStabilityNeedsEightTrialsAndReadsBothHalves) {
    const auto vocabulary = make_vocabulary(field_test_words(60));
    const std::size_t target = 7;
    FieldTestSession session(*vocabulary, target, 30, 4, 3.0);
    SemanticFieldDecoder decoder(vocabulary);
    // Seven trials are one short of the minimum. The probe at index 7 is the eighth trial and
    // makes the report available.
    session.feed(decoder, 7);
    EXPECT_FALSE(leader_stability(decoder));
    decoder.observe(session.probes[7], session.responses[7]);
    const auto eight = leader_stability(decoder);
    ASSERT_TRUE(eight);
    EXPECT_EQ(keys_of(*eight), (std::vector<std::string>{"leader", "half_ranks", "half_leaders", "within", "agree"}));
    EXPECT_EQ((*eight)["within"], 10);

    // Trials 8 to 29 are added one by one because the first eight are already in the decoder. The
    // planted target should then lead in the whole session and in both halves.
    for (int t = 8; t < 30; ++t) decoder.observe(session.probes[static_cast<std::size_t>(t)], session.responses[static_cast<std::size_t>(t)]);
    const Eigen::VectorXd posterior = decoder.posterior();
    const auto stable = leader_stability(decoder);
    ASSERT_TRUE(stable);
    const std::string word = vocabulary->words()[target];
    EXPECT_EQ((*stable)["leader"], word);
    EXPECT_EQ((*stable)["half_leaders"], Json::array({word, word}));
    EXPECT_EQ((*stable)["half_ranks"], Json::array({1, 1}));
    EXPECT_TRUE((*stable)["agree"].get<bool>());
    // An explicit window replaces the default of 10 seen above.
    EXPECT_EQ((*leader_stability(decoder, 3))["within"], 3);
    EXPECT_EQ(decoder.posterior(), posterior);  // reports never change the decoder

    // Pure noise: the halves pick their own leaders and at most by chance agree.
    SemanticFieldDecoder noise(vocabulary);
    // The strength is 0.0, so the responses carry nothing about the target. The fixed seed of 41
    // keeps the run repeatable.
    FieldTestSession(*vocabulary, target, 12, 4, 0.0, 41).feed(noise, 12);
    const auto unstable = leader_stability(noise, 1);
    ASSERT_TRUE(unstable);
    // With a window of 1, agreement means that the overall leader ranks first in both halves. The
    // test checks this equivalence and not a particular outcome, since noise may agree by chance.
    EXPECT_EQ((*unstable)["agree"].get<bool>(), (*unstable)["half_ranks"][0] == 1 && (*unstable)["half_ranks"][1] == 1);
}

TEST(DecoderDiagnosticsTest, WithinWindowGrowsWithTheVocabulary) {
    const auto vocabulary = make_vocabulary(field_test_words(8000));
    FieldTestSession session(*vocabulary, 3, 8);
    SemanticFieldDecoder decoder(vocabulary);
    session.feed(decoder, 8);
    const auto record = leader_stability(decoder);
    ASSERT_TRUE(record);
    // Sixty words gave a window of 10, so the default depends on the size of the vocabulary.
    EXPECT_EQ((*record)["within"], 20);
}

TEST(DecoderDiagnosticsTest, HotZoneIsDiffuseWhenDirectionsCancel) {
    // Every vector comes with its negation, so a uniform posterior has no centre.
    VocabularyParts parts;
    parts.words = {"alpha", "beta", "gamma", "delta", "omega", "sigma"};
    parts.vectors = MatrixXfR(6, 4);
    // The values fill the matrix row by row, four to a word. The first row (1, 0.5, 0, 0.2) is
    // cancelled by the second, and the other two pairs cancel likewise, so the equally weighted
    // sum is zero.
    parts.vectors << 1, 0.5, 0, 0.2, -1, -0.5, 0, -0.2, 0, 1, 0.3, 0, 0, -1, -0.3, 0, 0.4, 0, 0, 1, -0.4, 0, 0, -1;
    const auto vocabulary = std::make_shared<Vocabulary>(std::move(parts));
    SemanticFieldDecoder decoder(vocabulary);
    EXPECT_FALSE(hot_zone(decoder));
    // One trial is enough for a report, but the posterior stays at the prior until the third
    // trial. The weights are therefore still uniform and the cancellation is exact.
    decoder.observe(Probe{"letter", "A", "a", std::nullopt, std::nullopt}, Eigen::VectorXd::Ones(2));
    const auto diffuse = hot_zone(decoder);
    ASSERT_TRUE(diffuse);
    // A diffuse result is a record with a reason, unlike the empty optional returned before the
    // first trial.
    EXPECT_EQ(*diffuse, (Json{{"concentrated", false}, {"reason", "posterior is diffuse across the map"}}));
}

TEST(DecoderDiagnosticsTest, HotZoneListsTheAlignedMembers) {
    const auto vocabulary = make_vocabulary(field_test_words(60));
    FieldDecoderSettings settings;
    // The weights need not sum to 1. With 59 ones and one 200 the total is 259, so word 12 holds
    // about 77% of the mass.
    settings.prior = Eigen::VectorXd::Ones(60);
    (*settings.prior)(12) = 200.0;
    SemanticFieldDecoder decoder(vocabulary, nullptr, settings);
    // A single trial unlocks the report without moving the posterior, so the prior alone decides
    // which word dominates the centre.
    decoder.observe(Probe{"letter", "A", "a", std::nullopt, std::nullopt}, Eigen::VectorXd::Ones(2));
    const auto eight = hot_zone(decoder, 8);
    const auto all = hot_zone(decoder);
    ASSERT_TRUE(eight && all);
    EXPECT_EQ(keys_of(*all), (std::vector<std::string>{"concentrated", "coherence", "spread", "members", "centroid3d"}));
    EXPECT_EQ((*eight)["members"].size(), 8u);
    // Sixteen is the default length of the list; the explicit 8 above shortens it.
    ASSERT_EQ((*all)["members"].size(), 16u);
    // The favoured word points along the centre; alignments fall down the list.
    EXPECT_EQ((*all)["members"][0]["word"], vocabulary->words()[12]);
    EXPECT_NEAR((*all)["members"][0]["posterior"].get<double>(), decoder.posterior()(12), 1e-15);
    // The list is ordered by alignment with the centre and not by posterior. Equal neighbours are
    // allowed.
    for (std::size_t i = 1; i < 16; ++i) {
        EXPECT_GE((*all)["members"][i - 1]["alignment"].get<double>(), (*all)["members"][i]["alignment"].get<double>());
    }
    EXPECT_GT((*all)["coherence"].get<double>(), 0.0);
    EXPECT_GE((*all)["spread"].get<double>(), 0.0);
    // The centroid is the posterior-weighted mean of the 3D coordinates: a 3 x 60 matrix times 60
    // weights that sum to 1. Eigen does not mix scalar types in a product, hence the cast to
    // double.
    const Eigen::Vector3d expected = vocabulary->map_coordinates3d().cast<double>().transpose() * decoder.posterior();
    ASSERT_EQ((*all)["centroid3d"].size(), 3u);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR((*all)["centroid3d"][c].get<double>(), expected(c), 1e-9);
}

TEST(DecoderDiagnosticsTest, LetterProfileOfAConcentratedPosteriorSpellsTheWord) {
    const auto vocabulary = make_vocabulary({"cat", "dog", "bird", "horse", "sheep", "goat"});
    FieldDecoderSettings settings;
    // Zeros are allowed in a prior as long as some mass remains. With all of it on one word, each
    // probability in the profile can be predicted exactly.
    settings.prior = Eigen::VectorXd::Zero(6);
    (*settings.prior)(4) = 1.0;  // sheep
    SemanticFieldDecoder decoder(vocabulary, nullptr, settings);
    const Json profile = letter_profile(decoder);
    EXPECT_EQ(keys_of(profile), (std::vector<std::string>{"lengths", "positions", "contains", "note"}));
    // Lengths without any probability are left out: no entries appear for the words of 3 or 4
    // letters.
    EXPECT_EQ(profile["lengths"], Json::array({Json{{"length", 5}, {"probability", 1.0}}}));
    ASSERT_EQ(profile["positions"].size(), 5u);
    const std::string word = "sheep";
    for (std::size_t j = 0; j < 5; ++j) {
        // Reported positions count from 1, while the index into the word counts from 0.
        EXPECT_EQ(profile["positions"][j]["position"], j + 1);
        EXPECT_EQ(profile["positions"][j]["letters"][0]["letter"], std::string(1, word[j]));
        EXPECT_EQ(profile["positions"][j]["letters"][0]["probability"], 1.0);
        EXPECT_LE(profile["positions"][j]["letters"].size(), 6u);
    }
    std::set<std::string> contained;
    for (const auto& entry : profile["contains"]) {
        // A letter counts once per word however often it occurs: the two e's of "sheep" still give
        // 1.0 and not 2.0.
        EXPECT_EQ(entry["probability"], 1.0);
        contained.insert(entry["letter"]);
    }
    EXPECT_EQ(contained, (std::set<std::string>{"s", "h", "e", "p"}));
    EXPECT_EQ(profile["note"], "implied by the candidate posterior; not a separate spelling model");

    // Positions stop at the requested count; letters per position at the requested number.
    SemanticFieldDecoder uniform(vocabulary);
    // No prior is given, so the six words weigh the same. The call asks for two positions with one
    // letter each.
    const Json short_profile = letter_profile(uniform, 2, 1);
    ASSERT_EQ(short_profile["positions"].size(), 2u);
    EXPECT_EQ(short_profile["positions"][0]["letters"].size(), 1u);
    // The smaller limits shorten this list too, since the six words contain far more than two
    // different letters. The lengths below are not cut.
    EXPECT_EQ(short_profile["contains"].size(), 2u);
    ASSERT_EQ(short_profile["lengths"].size(), 3u);  // two words each of 3, 4 and 5 letters
    for (const auto& entry : short_profile["lengths"]) EXPECT_NEAR(entry["probability"].get<double>(), 1.0 / 3.0, 1e-12);
}

TEST(DecoderDiagnosticsTest, ChannelReportSummarisesTheDecoder) {
    const auto vocabulary = make_vocabulary(field_test_words(60));
    FieldTestSession session(*vocabulary, 7, 20, 12);
    SemanticFieldDecoder decoder(vocabulary);
    Json report = channel_report(decoder);
    EXPECT_EQ(keys_of(report), (std::vector<std::string>{"version", "trials", "components", "explained_variance", "null_scale",
                                                         "separation", "effect_scale_assumed", "source"}));
    EXPECT_EQ(report["version"], "semantic-field-1");
    // Without trials there is nothing to decompose, so these fields are null and not zero. The key
    // set stays the same either way.
    EXPECT_TRUE(report["components"].is_null());
    EXPECT_TRUE(report["explained_variance"].is_null());
    EXPECT_EQ(report["effect_scale_assumed"], 3.0);
    session.feed(decoder, 20);
    report = channel_report(decoder);
    EXPECT_EQ(report["trials"], 20);
    EXPECT_EQ(report["components"], 5);  // min(6 components, 12 features, 20 div 4)
    // The list has one entry for each component kept.
    ASSERT_EQ(report["explained_variance"].size(), 5u);
    EXPECT_EQ(report["separation"], decoder.separation());
    EXPECT_EQ(report["null_scale"], decoder.null_scale());
    EXPECT_EQ(report["source"], "within-session cross-fitted pattern agreement; no participant model");
}
