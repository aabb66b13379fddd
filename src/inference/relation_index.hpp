#pragma once

#include "contracts/matrix.hpp"
#include "contracts/probe.hpp"
#include "inference/category_groups.hpp"
#include "inference/orthographic_tables.hpp"

#include <Eigen/Core>

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavrin {

class Vocabulary;
class SemanticRelevance;

using Relation = std::shared_ptr<const Eigen::VectorXf>;

// Relevance rows of a list of anchor entries, one row per anchor.
struct AnchorRelevance {
    std::vector<std::size_t> anchors;
    MatrixXfR rows;
};

// Answers every probe for all candidates at once from precomputed letter bitmaps, postings and
// category masks; meaning-based kinds come from the relevance model of the vector view. It knows
// the vocabulary only, never a target or a participant.
class RelationIndex {
public:
    static constexpr std::size_t kRelationCacheSize = 512;

    RelationIndex(std::shared_ptr<const Vocabulary> vocabulary, std::shared_ptr<const MatrixXfR> view = nullptr);

    // Through the least-recently-used relation cache; failed computations are not cached.
    Relation relation(const Probe& probe);
    // P x N relations in pool order; uncached semantic probes are computed together first.
    MatrixXfR matrix(const std::vector<Probe>& probes);
    // Computes the uncached semantic and contrast probes of a pool in one product when two or
    // more are pending.
    void prefetch(const std::vector<Probe>& probes);

    const SemanticRelevance& relevance();
    // The relevance rows of an anchor list; those of the last list asked for are kept and shared,
    // since every engine of a vocabulary offers the same anchors.
    std::shared_ptr<const AnchorRelevance> anchor_relevance(const std::vector<std::size_t>& anchors);
    const std::u32string& letters() const { return tables_.letters(); }
    const Eigen::Matrix<bool, Eigen::Dynamic, Eigen::Dynamic>& presence_matrix() const { return tables_.presence(); }
    Eigen::Matrix<bool, Eigen::Dynamic, Eigen::Dynamic> presence_matrix(const std::vector<std::size_t>& rows) const;
    const OrthographicTables::PositionTable& position_members(int position) { return tables_.position_members(position); }
    std::vector<Probe> category_probes() const;

    const Vocabulary& vocabulary() const { return *vocabulary_; }
    const std::shared_ptr<const Vocabulary>& vocabulary_ptr() const { return vocabulary_; }
    bool has_custom_view() const { return custom_view_; }
    std::size_t cached_relations() const;

private:
    Eigen::VectorXf compute(const Probe& probe);
    Eigen::VectorXf semantic_group(const std::string& value);
    Eigen::VectorXf contrast(const std::string& first, const std::optional<std::string>& second);
    std::pair<std::size_t, std::size_t> contrast_pair(const std::string& first, const std::optional<std::string>& second) const;
    std::optional<std::size_t> word_index(const std::string& word) const;
    void insert_locked(const std::string& key, Relation relation);

    std::shared_ptr<const Vocabulary> vocabulary_;
    std::shared_ptr<const MatrixXfR> view_;
    bool custom_view_ = false;
    OrthographicTables tables_;
    std::map<std::string, Eigen::Matrix<bool, Eigen::Dynamic, 1>> category_masks_;

    std::once_flag relevance_once_;
    std::shared_ptr<const SemanticRelevance> relevance_;

    std::mutex anchor_mutex_;
    std::shared_ptr<const AnchorRelevance> anchor_relevance_;

    mutable std::mutex cache_mutex_;
    std::list<std::pair<std::string, Relation>> cache_order_;  // least recent first
    std::unordered_map<std::string, std::list<std::pair<std::string, Relation>>::iterator> cache_;
};

// The shared index of a vocabulary object and vector view (identity, not content, is the key);
// at most eight are kept, least recently used evicted first.
std::shared_ptr<RelationIndex> relation_index(const std::shared_ptr<const Vocabulary>& vocabulary,
                                              const std::shared_ptr<const MatrixXfR>& view = nullptr);
inline constexpr std::size_t kIndexCacheSize = 8;

// The probe's value (or its text when the value is empty), case-folded and trimmed.
std::string probe_value(const Probe& probe);

// The relation vector of a probe from the shared index: the relationship never sees a target.
Relation probe_relationship(const std::shared_ptr<const Vocabulary>& vocabulary, const Probe& probe,
                            const std::shared_ptr<const MatrixXfR>& view = nullptr);

}  // namespace tavrin
