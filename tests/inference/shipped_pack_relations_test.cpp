// Relation answers on the shipped 20,000-word pack against a brute-force reading of every word.
#include "core/random.hpp"
#include "inference/relation_index.hpp"
#include "semantics/vocabulary.hpp"

#include <gtest/gtest.h>

using namespace tavrin;

namespace {

// The oracle judges one word from its code points alone, without the index. For "first", "last",
// "position" and "letter_group" the chunk is a set of alternative letters, while for the other
// kinds it is a contiguous string. A kind not named here matches nothing.
bool brute_force(const std::u32string& word, const std::string& kind, const std::u32string& chunk, int position) {
    if (kind == "letter" || kind == "bigram" || kind == "trigram") return word.find(chunk) != std::u32string::npos;
    if (kind == "prefix") return word.starts_with(chunk);
    if (kind == "suffix") return word.ends_with(chunk);
    if (kind == "first") return !word.empty() && chunk.find(word.front()) != std::u32string::npos;
    if (kind == "last") return !word.empty() && chunk.find(word.back()) != std::u32string::npos;
    if (kind == "position") {
        // A negative position counts back from the end: in a five-letter word -1 becomes 4, the
        // last letter, and -6 becomes -1, which the range check rejects. The arithmetic is signed
        // so that such a result stays below zero.
        const long at = position >= 0 ? position : static_cast<long>(word.size()) + position;
        return at >= 0 && at < static_cast<long>(word.size()) && chunk.find(word[static_cast<std::size_t>(at)]) != std::u32string::npos;
    }
    if (kind == "letter_group") {
        for (const char32_t c : chunk) {
            if (word.find(c) != std::u32string::npos) return true;
        }
        return false;
    }
    return false;
}

}  // namespace

TEST(ShippedPackRelationsTest, PostingsAndScansMatchBruteForce) {
    const std::shared_ptr<const Vocabulary> vocabulary = Vocabulary::load();
    ASSERT_EQ(vocabulary->size(), 20000u);
    const auto index = relation_index(vocabulary);
    std::vector<std::u32string> words;
    for (const auto& word : vocabulary->words()) words.push_back(to_u32(word));

    Random rng(2024);
    const std::vector<std::string> kinds{"letter", "bigram", "trigram", "prefix", "suffix", "first", "last", "position", "letter_group"};
    int checked = 0;
    for (int draw = 0; draw < 300; ++draw) {
        // Cycling through the nine kinds gives each of them at least 33 of the 300 draws.
        const std::string& kind = kinds[static_cast<std::size_t>(draw) % kinds.size()];
        // Chunks are cut from real words so that most probes have members; lengths run past the posting limits.
        const std::u32string& source = words[static_cast<std::size_t>(rng.integers(0, 20000))];
        const auto length = static_cast<std::size_t>(rng.integers(1, 7));
        const auto start = static_cast<std::size_t>(rng.integers(0, static_cast<std::int64_t>(source.size())));
        // The start is always inside the word, so substr cannot throw and the chunk has at least
        // one letter, though it may be shorter than the drawn length near the end.
        std::u32string chunk = source.substr(kind == "prefix" ? 0 : start, length);
        // The min keeps the subtraction from wrapping below zero: for a four-letter word and a
        // drawn length of 6, the whole word becomes the suffix.
        if (kind == "suffix") chunk = source.substr(source.size() - std::min(length, source.size()));
        // Drawn for every kind, so each round makes the same calls on the generator, but only
        // "position" probes carry it. The range -4 to 7 also runs past the ends of short words.
        const int position = static_cast<int>(rng.integers(-4, 8));
        Probe probe{kind, "", to_utf8(chunk), std::nullopt, std::nullopt};
        if (kind == "position") probe.position = position;
        const Relation relation = index->relation(probe);
        for (std::size_t i = 0; i < words.size(); ++i) {
            // Only an exact 1.0 counts as membership.
            ASSERT_EQ((*relation)(static_cast<Eigen::Index>(i)) == 1.0f, brute_force(words[i], kind, chunk, position))
                << kind << " '" << to_utf8(chunk) << "' at " << position << " on " << vocabulary->words()[i];
        }
        ++checked;
    }
    EXPECT_EQ(checked, 300);
}

#include "inference/inference_engine.hpp"

// A scripted responder that answers every probe truthfully through its relation to a known
// target: this checks the plumbing of selection, update and stopping, not people.
TEST(ShippedPackSearchTest, AdaptiveEngineFindsScriptedTargets) {
    const std::shared_ptr<const Vocabulary> vocabulary = Vocabulary::load();
    for (const std::string target : {"garden", "doctor", "river"}) {
        const auto target_index = vocabulary->find(target);
        ASSERT_TRUE(target_index) << target;
        // A fresh engine for each target keeps evidence from one search out of the next.
        InferenceEngine engine(vocabulary);
        while (!engine.should_stop()) {
            const Probe probe = engine.select_next_probe();
            const float relation = (*engine.relationship(probe))(static_cast<Eigen::Index>(*target_index));
            ResponseEstimate estimate;
            // All three scores get the same answer, so the responder need not know which one a
            // probe is judged by.
            estimate.recognition_score = estimate.semantic_score = estimate.letter_score = relation >= 0.5f ? 0.9 : 0.1;
            estimate.quality = 1.0;
            estimate.uncertainty = 0.0;
            estimate.calibrated = true;
            engine.observe(probe, estimate);
        }
        const Json result = engine.commit();
        EXPECT_EQ(result["prediction"], target);
        EXPECT_TRUE(result["evidence_sufficient"].get<bool>()) << target << " after " << result["trials"];
    }
}
