#pragma once

#include "contracts/matrix.hpp"
#include "core/json.hpp"
#include "semantics/relevance_cache.hpp"
#include "semantics/semantic_relevance.hpp"

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tavrin {

// Everything a vocabulary is built from; validated by the Vocabulary constructor.
struct VocabularyParts {
    std::vector<std::string> words;
    MatrixXfR vectors;
    std::optional<std::vector<double>> frequencies;  // all 1 when absent
    std::optional<std::string> version;              // "custom-1" when absent
    Json metadata = Json::object();
    std::optional<std::vector<Json>> records;        // one {"word": ...} record per word when absent
    std::optional<MatrixXfR> lexical_vectors;
    std::optional<MatrixXfR> coordinates3d;
    // Where the relevance fit is stored between runs; none fits afresh every time.
    std::optional<RelevanceCacheSite> relevance_cache;
};

struct ScoredWord {
    std::string word;
    double score = 0.0;
};

// The candidate words of a search with their frequencies, sense records and vector views.
// Immutable after construction; the lazy values and the alternative-view model cache are
// computed once under guards, so one vocabulary serves several threads.
class Vocabulary {
public:
    using Matrix = std::shared_ptr<const MatrixXfR>;

    explicit Vocabulary(VocabularyParts parts);
    Vocabulary(const Vocabulary&) = delete;
    Vocabulary& operator=(const Vocabulary&) = delete;

    // The shipped pack ("assets/vocabulary.json") when `path` is empty; a folder means its
    // vocabulary.json. With a `relevance_cache` folder (the data directory's cache/), the
    // relevance fit is stored there under the pack files' hashes and reused while they match.
    static std::shared_ptr<Vocabulary> load(const std::filesystem::path& path = {},
                                            const std::filesystem::path& relevance_cache = {});

    std::size_t size() const { return words_.size(); }
    const std::vector<std::string>& words() const { return words_; }
    const std::unordered_map<std::string, std::size_t>& index() const { return index_; }
    // Position of a word after normalisation, or none.
    std::optional<std::size_t> find(std::string_view word) const;
    const MatrixXfR& vectors() const { return *vectors_; }
    const Matrix& shared_vectors() const { return vectors_; }
    const std::vector<double>& frequencies() const { return frequencies_; }
    const std::string& version() const { return version_; }
    const std::string& embedding_version() const { return embedding_version_; }
    const Json& metadata() const { return metadata_; }
    const std::vector<Json>& records() const { return records_; }
    const MatrixXfR* lexical_vectors() const { return lexical_vectors_ ? &*lexical_vectors_ : nullptr; }
    const MatrixXfR* coordinates3d() const { return coordinates3d_ ? &*coordinates3d_ : nullptr; }

    // The first n entries, n clamped to 1..N.
    std::shared_ptr<Vocabulary> subset(std::size_t n) const;
    // The given words in the given order; unknown or repeated words are an error.
    std::shared_ptr<Vocabulary> select(std::span<const std::string> words) const;

    // Lazy values.
    const std::vector<std::string>& alphabet() const;        // one UTF-8 character each, by code point
    const std::vector<std::int16_t>& lengths() const;        // in characters
    const MatrixXfR& map_coordinates3d() const;              // N x 3
    const SemanticRelevance& relevance_model() const;
    // The model of another N x d view (cached for the most recent view object), or of this
    // vocabulary's own vectors when `view` is empty or is them.
    std::shared_ptr<const SemanticRelevance> relevance_model_for(const Matrix& view = nullptr) const;

    Eigen::VectorXf semantic_relevance(std::string_view word, const Matrix& view = nullptr) const;
    std::vector<ScoredWord> neighbors(std::string_view word, std::size_t k = 10, bool exclude_self = true) const;
    std::vector<std::string> matched_controls(std::string_view word, std::size_t k = 10,
                                              bool semantic_dissimilar = false) const;

private:
    std::size_t require_index(std::string_view word) const;
    std::shared_ptr<Vocabulary> with_rows(const std::vector<std::size_t>& rows, std::string version) const;

    std::vector<std::string> words_;
    std::unordered_map<std::string, std::size_t> index_;
    Matrix vectors_;
    std::vector<double> frequencies_;
    std::string version_;
    std::string embedding_version_;
    Json metadata_;
    std::vector<Json> records_;
    std::optional<MatrixXfR> lexical_vectors_;
    std::optional<MatrixXfR> coordinates3d_;
    std::optional<RelevanceCacheSite> relevance_cache_;

    mutable std::once_flag alphabet_once_, lengths_once_, map_once_, relevance_once_;
    mutable std::vector<std::string> alphabet_;
    mutable std::vector<std::int16_t> lengths_;
    mutable MatrixXfR map_coordinates3d_;
    mutable std::shared_ptr<const SemanticRelevance> relevance_model_;

    struct AlternativeModel {
        std::weak_ptr<const MatrixXfR> view;
        const MatrixXfR* address = nullptr;
        std::shared_ptr<const SemanticRelevance> model;
    };
    mutable std::mutex alternative_mutex_;
    mutable AlternativeModel alternative_;
};

}  // namespace tavrin
