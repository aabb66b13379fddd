#pragma once

#include "contracts/matrix.hpp"
#include "core/json.hpp"
#include "semantics/packed_row_product.hpp"

#include <Eigen/Core>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace tavrin {

inline constexpr const char* RELEVANCE_VERSION = "calibrated-relevance-1";
inline constexpr std::uint64_t DEFAULT_RELEVANCE_SEED = 17;
inline constexpr std::size_t DEFAULT_COVERING_COUNT = 192;
inline constexpr std::uint64_t DEFAULT_COVERING_SEED = 5;

// The fitted numbers of a relevance model: everything but the directions, which follow from the
// vectors alone.
struct RelevanceFit {
    double null_mean = 0.0;
    double null_std = 1.0;
    double slope = 1.0;
    double intercept = -2.0;
    Json calibration;
};

// The fit's fixed settings (sample sizes, caps, optimiser limits), for keying stored fits.
Json relevance_fit_settings();

// Probability that an entry is related as language to a probe entry, from one embedding view:
// anisotropy-corrected cosines, scored against the pack's own random-pair cosines, through a
// logistic curve calibrated on the pack's WordNet relatedness (or a fixed fallback curve).
// Immutable after construction except for the covering cache, which is guarded.
class SemanticRelevance {
public:
    // `records` may be empty (no sense data). Never fails on data content: it falls back instead.
    SemanticRelevance(const MatrixXfR& vectors, std::span<const Json> records,
                      std::uint64_t seed = DEFAULT_RELEVANCE_SEED);
    // A model with a fit made earlier on the same vectors and records (a stored fit).
    SemanticRelevance(RelevanceFit fit, const MatrixXfR& vectors);

    std::size_t count() const { return count_; }
    const MatrixXfR& directions() const { return directions_; }
    double anisotropy() const { return anisotropy_; }
    double null_mean() const { return null_mean_; }
    double null_std() const { return null_std_; }
    double slope() const { return slope_; }
    double intercept() const { return intercept_; }
    const Json& calibration() const { return calibration_; }
    RelevanceFit fit() const { return {null_mean_, null_std_, slope_, intercept_, calibration_}; }

    // Cosine in `directions` of every entry to entry `index`.
    Eigen::VectorXf similarity(std::size_t index) const;
    // Elementwise probability of cosines; any shape.
    Eigen::VectorXf probability(const Eigen::VectorXf& similarities) const;
    MatrixXfR probability(const MatrixXfR& similarities) const;
    // probability(similarity(index)) with exactly 1 at `index`.
    Eigen::VectorXf relevance(std::size_t index) const;
    // Cosines of the given entries to every entry, one row per index (duplicates allowed), from
    // one product over a packed copy of the directions made on first use.
    MatrixXfR similarity_rows(std::span<const std::size_t> indices) const;
    // probability(similarity_rows(indices)) with exactly 1 at each row's own index.
    MatrixXfR relevance_rows(std::span<const std::size_t> indices) const;
    // Mutually distant entries in farthest-point order; a cached longer spread serves shorter asks.
    std::vector<std::int64_t> covering_indices(std::size_t count = DEFAULT_COVERING_COUNT,
                                               std::uint64_t seed = DEFAULT_COVERING_SEED) const;

private:
    void set_directions(const MatrixXfR& vectors);
    void fit_null(class Random& random);
    void fit_calibration(std::span<const Json> records, class Random& random);
    template <typename ArrayLike>
    auto probability_array(const ArrayLike& similarities) const;

    std::size_t count_ = 0;
    MatrixXfR directions_;
    double anisotropy_ = 0.0;
    double null_mean_ = 0.0;
    double null_std_ = 1.0;
    double slope_ = 1.0;
    double intercept_ = -2.0;
    Json calibration_;

    mutable std::once_flag packed_once_;
    mutable std::unique_ptr<const PackedRowProduct> packed_directions_;
    mutable std::mutex covering_mutex_;
    mutable std::vector<std::int64_t> covering_cache_;
};

}  // namespace tavrin
