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

    std::size_t size() const { return entries_->words.size(); }
    const std::vector<std::string>& words() const { return entries_->words; }
    const std::unordered_map<std::string, std::size_t>& index() const { return entries_->index; }
    // Position of a word after normalisation, or none.
    std::optional<std::size_t> find(std::string_view word) const;
    const MatrixXfR& vectors() const { return *vectors_; }
    const Matrix& shared_vectors() const { return vectors_; }
    const std::vector<double>& frequencies() const { return entries_->frequencies; }
    const std::string& version() const { return version_; }
    const std::string& embedding_version() const { return embedding_version_; }
    const Json& metadata() const { return metadata_; }
    const std::vector<Json>& records() const { return entries_->records; }
    const MatrixXfR* lexical_vectors() const { return entries_->lexical_vectors ? &*entries_->lexical_vectors : nullptr; }
    const MatrixXfR* coordinates3d() const { return entries_->coordinates3d ? &*entries_->coordinates3d : nullptr; }

    // The first n entries, n clamped to 1..N. All N entries share this vocabulary's arrays and
    // lazy values rather than copying them.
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
    // The entries and what is computed from them on first use. A vocabulary that keeps every
    // entry of another, in order, shares them with it.
    struct Entries {
        std::vector<std::string> words;
        std::unordered_map<std::string, std::size_t> index;
        std::vector<double> frequencies;
        std::vector<Json> records;
        std::optional<MatrixXfR> lexical_vectors;
        std::optional<MatrixXfR> coordinates3d;

        std::once_flag alphabet_once, lengths_once, map_once, relevance_once;
        std::vector<std::string> alphabet;
        std::vector<std::int16_t> lengths;
        MatrixXfR map_coordinates3d;
        std::shared_ptr<const SemanticRelevance> relevance_model;

        // The model of the most recent alternative view.
        std::mutex alternative_mutex;
        std::weak_ptr<const MatrixXfR> alternative_view;
        const MatrixXfR* alternative_address = nullptr;
        std::shared_ptr<const SemanticRelevance> alternative_model;
    };

    // `whole` under another version, sharing its entries and vectors instead of copying them.
    Vocabulary(const Vocabulary& whole, std::string version);

    std::size_t require_index(std::string_view word) const;
    std::shared_ptr<Vocabulary> with_rows(const std::vector<std::size_t>& rows, std::string version) const;

    std::shared_ptr<Entries> entries_;
    Matrix vectors_;
    std::string version_;
    std::string embedding_version_;
    Json metadata_;
    std::optional<RelevanceCacheSite> relevance_cache_;
};

}  // namespace tavrin
