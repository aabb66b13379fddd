#include "semantics/vocabulary.hpp"

#include "config/resources.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace tavrin {
namespace {

// Setup always builds the pack, so its absence is a failure, not a reason to skip.
TEST(ShippedPack, LoadsWithEveryCheckAndCalibrates) {
    ASSERT_TRUE(std::filesystem::exists(resource_path("assets/vocabulary.json")))
        << "run scripts/setup to build the vocabulary pack";
    const auto vocabulary = Vocabulary::load();
    EXPECT_EQ(vocabulary->size(), 20000u);
    EXPECT_GE(vocabulary->vectors().cols(), 768);
    ASSERT_NE(vocabulary->lexical_vectors(), nullptr);
    ASSERT_NE(vocabulary->coordinates3d(), nullptr);
    EXPECT_EQ(vocabulary->coordinates3d()->rows(), 20000);
    EXPECT_EQ(vocabulary->relevance_model().calibration()["method"], "wordnet-calibrated-logistic");
    EXPECT_TRUE(vocabulary->metadata().contains("sources"));
    EXPECT_TRUE(vocabulary->metadata().contains("lemma_rule"));

    // Lemmas only: inflected forms are folded into their base forms.
    for (const char* form : {"dogs", "ran", "running", "went"}) EXPECT_FALSE(vocabulary->find(form)) << form;
    for (const char* lemma : {"dog", "run", "go", "happy"}) EXPECT_TRUE(vocabulary->find(lemma)) << lemma;

    // Meaning, not spelling, leads the neighbours.
    const auto near_dog = vocabulary->neighbors("dog", 10);
    const bool has_animal = std::any_of(near_dog.begin(), near_dog.end(), [](const ScoredWord& w) {
        return w.word == "cat" || w.word == "puppy" || w.word == "hound";
    });
    EXPECT_TRUE(has_animal);
    const auto near_doctor = vocabulary->neighbors("doctor", 10);
    const bool has_physician = std::any_of(near_doctor.begin(), near_doctor.end(), [](const ScoredWord& w) {
        return w.word == "physician" || w.word == "nurse" || w.word == "surgeon";
    });
    EXPECT_TRUE(has_physician);
}

}  // namespace
}  // namespace tavrin
