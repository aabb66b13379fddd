/*
 * Checks how a calibration block is put together for a target word: how many probes of each kind
 * it has, whether related and unrelated examples balance, and which kinds a mode leaves out. The
 * plans draw from a seeded Random, and their probes are judged independently through the relation
 * index. A tiny vocabulary covers the cases where a channel cannot be filled, and the last test
 * fixes the instruction shown for several kinds of probe.
 */
#include "core/error.hpp"
#include "experiments/calibration_plan.hpp"
#include "inference/relation_index.hpp"
#include "semantics/vocabulary.hpp"

#include <gtest/gtest.h>

#include <map>

using namespace tavrin;

namespace {

std::shared_ptr<const Vocabulary> shipped() {
    // The static is set up on the first call, so the vocabulary is loaded once and the tests that
    // use it share one object.
    static const std::shared_ptr<const Vocabulary> vocabulary = Vocabulary::load()->subset(2000);
    return vocabulary;
}

std::map<std::string, int> kind_counts(const std::vector<Probe>& probes) {
    // Kinds that do not occur get no entry: at() throws for them, and count() returns 0.
    std::map<std::string, int> counts;
    for (const auto& probe : probes) ++counts[probe.kind];
    return counts;
}

}  // namespace

TEST(CalibrationPlanTest, FullBlockIsBalancedAndLabelledCorrectly) {
    const auto vocabulary = shipped();
    Random rng(7);
    // A target with several calibrated neighbours in this subset, so every block kind can be filled.
    const std::string target = "river";
    const CalibrationPlan plan(vocabulary, target, rng);
    ASSERT_EQ(plan.probes().size(), CalibrationPlan::block_size);
    const auto counts = kind_counts(plan.probes());
    // The counts here and in the loop below add up to 48: 2 + 12 + 4 + 8 + 6, and eight kinds with
    // 2 each.
    EXPECT_EQ(counts.at("neutral"), 2);
    EXPECT_EQ(counts.at("word"), 12);
    EXPECT_EQ(counts.at("letter_group"), 4);
    EXPECT_EQ(counts.at("semantic"), 8);
    EXPECT_EQ(counts.at("category"), 6);
    for (const std::string kind : {"letter", "first", "last", "prefix", "suffix", "bigram", "length", "position"}) {
        EXPECT_EQ(counts.at(kind), 2) << kind;
    }
    // Each orthographic pair holds one related and one unrelated example, judged against the target.
    const auto index = relation_index(vocabulary);
    // The relation vector has one entry per vocabulary word, so the target's index picks out
    // whether the probe holds for it.
    const auto target_index = static_cast<Eigen::Index>(*vocabulary->find(target));
    std::map<std::string, int> related;
    for (const auto& probe : plan.probes()) {
        // A neutral probe makes no statement about the word, so it has no relation to judge.
        if (probe.kind == "neutral") continue;
        if ((*index->relation(probe))(target_index) > 0.5f) ++related[probe.kind];
    }
    for (const std::string kind : {"letter", "first", "last", "prefix", "suffix", "bigram", "length", "position"}) {
        EXPECT_EQ(related[kind], 1) << kind;
    }
    // Half of each kind again: 2 of 4, 3 of 6 and 6 of 12.
    EXPECT_EQ(related["letter_group"], 2);
    EXPECT_EQ(related["category"], 3);
    EXPECT_EQ(related["word"], 6);
    // Equal neighbours are tolerated at the tail of the block alone, where every probe still to
    // come has the same key and a swap could not separate them.
    for (std::size_t i = 1; i < plan.probes().size(); ++i) {
        if (plan.probes()[i].key() == plan.probes()[i - 1].key()) {
            // Only allowed when no later probe could be swapped in.
            for (std::size_t j = i + 1; j < plan.probes().size(); ++j) EXPECT_EQ(plan.probes()[j].key(), plan.probes()[i].key());
        }
    }
}

TEST(CalibrationPlanTest, ModesSelectTheirChannel) {
    const auto vocabulary = shipped();
    Random rng(11);
    const CalibrationPlan recognition(vocabulary, "river", rng, "recognition");
    const auto counts = kind_counts(recognition.probes());
    EXPECT_EQ(counts.at("word"), 46);
    int target_shown = 0;
    for (const auto& probe : recognition.probes()) target_shown += probe.value == "river";
    // With six target words in the twelve, three rounds give 18 and the first ten give the other
    // six.
    EXPECT_EQ(target_shown, 24);  // 12 probes cycled to 46: three times, then the first ten
    const CalibrationPlan letters(vocabulary, "river", rng, "letter_gradient");
    // count() is used because at() would throw for a kind that is rightly absent.
    EXPECT_EQ(kind_counts(letters.probes()).count("word"), 0u);
    const CalibrationPlan meaning(vocabulary, "river", rng, "semantic_gradient");
    EXPECT_EQ(kind_counts(meaning.probes()).count("letter"), 0u);
}

TEST(CalibrationPlanTest, SmallVocabulariesAndEdgeTargets) {
    VocabularyParts parts;
    parts.words = {"a", "ab", "abc", "zq"};
    // Identity rows are orthogonal, so no word is closer in meaning to the target than another,
    // and no semantic split can be made.
    parts.vectors = MatrixXfR::Identity(4, 4);
    const std::shared_ptr<const Vocabulary> tiny = std::make_shared<Vocabulary>(std::move(parts));
    Random rng(3);
    // The target has one letter, so 0 is the one position a probe may ask about.
    const CalibrationPlan plan(tiny, "a", rng, "letter_gradient");
    std::set<std::string> lengths;
    for (const auto& probe : plan.probes()) {
        if (probe.kind == "length") lengths.insert(probe.value);
        if (probe.kind == "position") {
            EXPECT_EQ(probe.position, 0);
        }
    }
    // The words are one to three letters long, and a length probe must stay between 1 and 4.
    for (const auto& value : lengths) EXPECT_TRUE(value >= "1" && value <= "4") << value;
    // No semantic split and no category split: the meaning study has nothing to show.
    try {
        CalibrationPlan(tiny, "a", rng, "semantic_gradient");
        FAIL();
    } catch (const InvalidArgument& error) {
        EXPECT_STREQ(error.what(), "This vocabulary has no balanced examples for the requested calibration channel");
    }
    // A target outside the vocabulary is refused, here with the default mode.
    EXPECT_THROW(CalibrationPlan(tiny, "unicorn", rng), Error);
}

TEST(CalibrationPlanTest, Instructions) {
    // Positions count from 0 in the probe but from 1 in the text, so 0 is shown as letter 1.
    EXPECT_EQ(stimulus_instruction(Probe{"position", "E", "e", 0, std::nullopt}), "Consider whether letter 1 of your word matches.");
    EXPECT_EQ(stimulus_instruction(Probe{"category", "A PLACE", "place", {}, {}}), "Consider whether your word names a place or location.");
    // A category value without its own wording falls back to a general sentence.
    EXPECT_EQ(stimulus_instruction(Probe{"category", "X", "unknown", {}, {}}), "Consider whether your word belongs to this group.");
    EXPECT_EQ(stimulus_instruction(Probe{"word", "CAT", "cat", {}, {}}), "Notice whether the next word matches your private word.");
    EXPECT_EQ(stimulus_instruction(Probe{"neutral", "\xc2\xb7", "\xc2\xb7", {}, {}}), "Keep looking at the center and relax.");
}
