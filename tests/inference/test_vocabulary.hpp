/*
 * Builds a small in-memory vocabulary for engine tests without reading a pack. The seed fixes the
 * vectors, so equal arguments give equal vocabularies in separate objects. Frequencies depend only
 * on a word's place in the list.
 */
#pragma once

#include "core/random.hpp"
#include "semantics/vocabulary.hpp"

#include <memory>
#include <string>
#include <vector>

// A small vocabulary with random unit vectors and the given categories per word.
inline std::shared_ptr<tavrin::Vocabulary> make_vocabulary(const std::vector<std::string>& words,
                                                           const std::vector<std::vector<std::string>>& categories = {},
                                                           std::uint64_t seed = 3, int dimensions = 16) {
    tavrin::VocabularyParts parts;
    parts.words = words;
    tavrin::Random rng(seed);
    parts.vectors = tavrin::MatrixXfR(static_cast<Eigen::Index>(words.size()), dimensions);
    for (Eigen::Index i = 0; i < parts.vectors.size(); ++i) parts.vectors.data()[i] = static_cast<float>(rng.normal());
    std::vector<tavrin::Json> records;
    for (std::size_t i = 0; i < words.size(); ++i) {
        tavrin::Json record{{"word", words[i]}, {"frequency", 100.0 / static_cast<double>(i + 1)}};
        // Words beyond the end of the categories list get no "categories" key at all.
        if (i < categories.size()) record["categories"] = categories[i];
        records.push_back(record);
    }
    parts.records = records;
    std::vector<double> frequencies;
    // The same formula as in the records, 100, 50, 33.3 and so on; change both together or the two
    // disagree.
    for (std::size_t i = 0; i < words.size(); ++i) frequencies.push_back(100.0 / static_cast<double>(i + 1));
    parts.frequencies = frequencies;
    parts.version = "test-1";
    return std::make_shared<tavrin::Vocabulary>(std::move(parts));
}
