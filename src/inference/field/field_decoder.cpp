#include "inference/field/field_decoder.hpp"

#include "contracts/probe_kinds.hpp"
#include "core/error.hpp"
#include "semantics/vocabulary.hpp"

#include <algorithm>
#include <cmath>
#include <future>
#include <numeric>
#include <thread>

namespace tavrin {

namespace {

// Permutations whose stacked residuals share one product; bounds the V x columns temporary.
constexpr Eigen::Index kStackedColumns = 192;

Eigen::ArrayXd checked_prior(const std::optional<Eigen::VectorXd>& given, std::size_t size) {
    const auto n = static_cast<Eigen::Index>(size);
    if (!given) return Eigen::ArrayXd::Constant(n, n > 0 ? 1.0 / static_cast<double>(n) : 0.0);
    const Eigen::ArrayXd prior = given->array();
    if (prior.size() != n || !prior.allFinite() || (prior < 0.0).any() || !(prior.sum() > 0.0)) {
        throw InvalidArgument("Prior must be a finite nonnegative distribution over the vocabulary");
    }
    return prior / prior.sum();
}

Eigen::ArrayXd half_weights(const Eigen::ArrayXd& weights, int parity) {
    Eigen::ArrayXd half = weights;
    for (Eigen::Index t = 1 - parity; t < half.size(); t += 2) half(t) = 0.0;
    return half;
}

double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    const double position = fraction * static_cast<double>(values.size() - 1);
    const auto low = static_cast<std::size_t>(std::floor(position));
    const auto high = std::min(low + 1, values.size() - 1);
    return values[low] + (position - static_cast<double>(low)) * (values[high] - values[low]);
}

}  // namespace

Json RankedCandidate::to_json() const {
    return Json{{"word", word}, {"score", score}, {"z", z}, {"split_half", split_half}};
}

Json PermutationNull::to_json() const {
    return Json{{"observed_max", observed_max}, {"permutations", permutations}, {"maxima", maxima},
                {"null_median", null_median},   {"null_p95", null_p95},         {"null_max", null_max},
                {"standardized", standardized}, {"observed_separation", observed_separation},
                {"p_value", p_value}};
}

SemanticFieldDecoder::SemanticFieldDecoder(std::shared_ptr<const Vocabulary> vocabulary, std::shared_ptr<RelationIndex> relations,
                                           FieldDecoderSettings settings)
    : vocabulary_(std::move(vocabulary)),
      relations_(relations ? std::move(relations) : relation_index(vocabulary_)),
      settings_(std::move(settings)),
      random_(settings_.seed),
      prior_(checked_prior(settings_.prior, vocabulary_->size())) {
    if (relations_->vocabulary().size() != vocabulary_->size()) {
        throw InvalidArgument("Relation index must describe the decoder's vocabulary");
    }
    if (settings_.components < 1) throw InvalidArgument("The decoder needs at least one response component");
    const Eigen::Index n = prior_.size();
    for (auto& slot : slots_) slot = SlotAccumulator(n);
    relation_rows_.resize(n, 0);
    posterior_ = prior_.matrix();
    statistic_ = Eigen::VectorXd::Zero(n);
    split_half_ = Eigen::VectorXd::Zero(n);
}

double SemanticFieldDecoder::entropy() const {
    const Eigen::ArrayXd p = posterior_.array();
    return -(p * p.max(1e-300).log()).sum();
}

double SemanticFieldDecoder::effective_candidates() const { return std::exp(entropy()); }

const SemanticRelevance& SemanticFieldDecoder::relevance() { return relations_->relevance(); }

bool SemanticFieldDecoder::observe(const Probe& probe, const Eigen::VectorXd& response, double quality,
                                   const std::optional<Eigen::VectorXd>& nuisance) {
    if (response.size() == 0 || !response.array().isFinite().any()) return false;
    if (!std::isfinite(quality) || !(quality > 0.0)) return false;
    if (is_control_kind(probe.kind)) return false;
    const Relation row = relations_->relation(probe);
    if (!responses_.empty() && response.size() != responses_.front().size()) {
        throw InvalidArgument("Response dimensionality changed within a session");
    }

    const std::size_t trial = trials();
    const double weight = std::min(quality, 1.0);
    slots_[0].add(*row, weight);
    slots_[1 + trial % 2].add(*row, weight);
    append_row(*row);
    responses_.push_back(response);
    if (nuisance) {
        nuisance_.push_back(nuisance->array().isFinite().select(nuisance->array(), 0.0).matrix());
    } else {
        nuisance_.push_back(std::nullopt);
    }
    weights_.conservativeResize(weights_.size() + 1);
    weights_(weights_.size() - 1) = weight;
    probes_.push_back(probe);
    refresh();
    return true;
}

void SemanticFieldDecoder::append_row(const Eigen::VectorXf& row) {
    const auto used = static_cast<Eigen::Index>(trials());
    if (used == relation_rows_.cols()) relation_rows_.conservativeResize(Eigen::NoChange, std::max<Eigen::Index>(16, 2 * used));
    relation_rows_.col(used) = row;
}

Eigen::Ref<const Eigen::MatrixXf> SemanticFieldDecoder::relation_matrix() const {
    return relation_rows_.leftCols(static_cast<Eigen::Index>(trials()));
}

PreparedResponses SemanticFieldDecoder::prepare() const {
    const auto count = static_cast<Eigen::Index>(trials());
    const Eigen::Index features = count > 0 ? responses_.front().size() : 0;
    Eigen::MatrixXd responses(count, features);
    for (Eigen::Index t = 0; t < count; ++t) responses.row(t) = responses_[static_cast<std::size_t>(t)].transpose();

    std::optional<Eigen::MatrixXd> nuisance;
    const bool complete = count > 0 && std::all_of(nuisance_.begin(), nuisance_.end(), [&](const auto& row) {
        return row && row->size() == nuisance_.front()->size();
    });
    if (complete) {
        nuisance = Eigen::MatrixXd(count, nuisance_.front()->size());
        for (Eigen::Index t = 0; t < count; ++t) nuisance->row(t) = nuisance_[static_cast<std::size_t>(t)]->transpose();
    }
    return prepare_responses(std::move(responses), nuisance, weights_, settings_.components, settings_.preparation);
}

FieldScore SemanticFieldDecoder::score_with_weights(const Eigen::MatrixXd& prepared, const Eigen::ArrayXd& weights) const {
    const auto inverse_root = inverse_root_spread(slots_[0]);
    const auto residuals = weighted_residuals(prepared, weights);
    if (!inverse_root || !residuals) return {Eigen::VectorXd::Zero(prior_.size()), std::nullopt};
    const Eigen::MatrixXd projection = (relation_matrix() * *residuals).cast<double>();
    return FieldScorer(prior_, settings_.temperature).score(projection, *inverse_root);
}

void SemanticFieldDecoder::refresh() {
    const auto count = static_cast<Eigen::Index>(trials());
    if (count < 3) {
        posterior_ = prior_.matrix();
        return;
    }
    PreparedResponses prepared = prepare();
    if (prepared.explained_variance) explained_variance_ = std::move(prepared.explained_variance);
    const Eigen::Index columns = prepared.values.cols();

    const auto inverse_root = inverse_root_spread(slots_[0]);
    const auto residuals = weighted_residuals(prepared.values, weights_);
    if (!inverse_root || !residuals) {
        statistic_.setZero();
        split_half_.setZero();
        direction_.reset();
    } else {
        const std::array<std::optional<Eigen::ArrayXd>, 2> half_roots{inverse_root_spread(slots_[1]), inverse_root_spread(slots_[2])};
        const std::array<Eigen::ArrayXd, 2> half{half_weights(weights_, 0), half_weights(weights_, 1)};
        const bool halves = count / 2 >= 3 && half_roots[0] && half_roots[1] && half[0].sum() > 0.0 && half[1].sum() > 0.0;
        Eigen::MatrixXd projection;
        std::array<Eigen::MatrixXd, 2> half_projection;
        if (halves) {
            // Both halves and the whole session from one product of 2C columns: with the
            // uncentred weighted responses A_h = rows^T (w_h x prepared) and the accumulated
            // weighted relation sums S_h = rows^T w_h, a half's projection is A_h - S_h c_h and
            // the session's is A_0 + A_1 - S c, the same values as projecting centred residuals.
            Eigen::MatrixXf stacked(count, 2 * columns);
            for (int h = 0; h < 2; ++h) stacked.middleCols(h * columns, columns) = (half[static_cast<std::size_t>(h)].matrix().asDiagonal() * prepared.values).cast<float>();
            const Eigen::MatrixXd product = (relation_matrix() * stacked).cast<double>();
            projection = product.leftCols(columns) + product.rightCols(columns);
            projection -= slots_[0].sum.cast<double>().matrix() * weighted_centre(prepared.values, weights_);
            for (int h = 0; h < 2; ++h) {
                const auto& weights = half[static_cast<std::size_t>(h)];
                half_projection[static_cast<std::size_t>(h)] = product.middleCols(h * columns, columns) -
                    slots_[static_cast<std::size_t>(1 + h)].sum.cast<double>().matrix() * weighted_centre(prepared.values, weights);
            }
        } else {
            projection = (relation_matrix() * *residuals).cast<double>();
        }
        FieldScore score = FieldScorer(prior_, settings_.temperature).score(projection, *inverse_root);
        statistic_ = std::move(score.statistic);
        direction_ = std::move(score.direction);
        if (halves) {
            const Eigen::VectorXd direction =
                direction_.value_or(Eigen::VectorXd::Constant(columns, 1.0 / std::sqrt(static_cast<double>(columns))));
            split_half_ = (directional_projection(half_projection[0], direction, *half_roots[0]) *
                           directional_projection(half_projection[1], direction, *half_roots[1])).matrix();
        } else {
            split_half_.setZero();
        }
    }
    null_scale_ = fast_robust_scale(statistic_.array());
    update_posterior();
}

void SemanticFieldDecoder::update_posterior() {
    const double shrink = settings_.effect_scale * settings_.effect_scale / (settings_.effect_scale * settings_.effect_scale + 1.0);
    posterior_ = FieldScorer(prior_, settings_.temperature).tempered(statistic_.array(), null_scale_, shrink).matrix();
}

double SemanticFieldDecoder::project_last(const std::optional<Eigen::VectorXd>& direction) const {
    if (!direction || trials() == 0) return 0.0;
    const PreparedResponses prepared = prepare();
    if (prepared.values.cols() != direction->size()) return 0.0;
    return prepared.values.row(prepared.values.rows() - 1).dot(*direction);
}

std::vector<RankedCandidate> SemanticFieldDecoder::ranking(int k) const {
    const auto n = static_cast<std::size_t>(posterior_.size());
    if (n == 0) return {};
    const auto count = static_cast<std::size_t>(std::clamp<long>(k, 1, static_cast<long>(n)));
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), 0);
    // The posterior clips z at 12, so strong candidates can tie there; the unclipped statistic
    // orders them, and only then the vocabulary index.
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count), order.end(), [&](std::size_t a, std::size_t b) {
        const auto ia = static_cast<Eigen::Index>(a), ib = static_cast<Eigen::Index>(b);
        if (posterior_(ia) != posterior_(ib)) return posterior_(ia) > posterior_(ib);
        if (statistic_(ia) != statistic_(ib)) return statistic_(ia) > statistic_(ib);
        return a < b;
    });
    const double scale = std::max(null_scale_, 1e-12);
    std::vector<RankedCandidate> ranked;
    for (std::size_t r = 0; r < count; ++r) {
        const auto i = static_cast<Eigen::Index>(order[r]);
        ranked.push_back({order[r], vocabulary_->words()[order[r]], posterior_(i), statistic_(i) / scale, split_half_(i)});
    }
    return ranked;
}

double SemanticFieldDecoder::separation() const {
    if (trials() < 3 || statistic_.size() == 0) return 0.0;
    return statistic_.maxCoeff() / std::max(null_scale_, 1e-12);
}

std::vector<double> SemanticFieldDecoder::permuted_maxima(const Eigen::MatrixXd& prepared,
                                                          const std::vector<std::vector<std::size_t>>& permutations) const {
    std::vector<double> maxima(permutations.size(), 0.0);
    const auto inverse_root = inverse_root_spread(slots_[0]);
    if (!inverse_root || !(weights_.sum() > 0.0)) return maxima;
    const Eigen::Index columns = prepared.cols();
    const Eigen::Index count = prepared.rows();
    const std::size_t batch = static_cast<std::size_t>(std::max<Eigen::Index>(1, kStackedColumns / columns));
    const std::size_t batches = (permutations.size() + batch - 1) / batch;
    const FieldScorer scorer(prior_, settings_.temperature);
    // Batches `first`, `first + step`, ...; each draw's maximum lands at its own index, so the
    // result does not depend on how the batches are shared out.
    const auto run_batches = [&](std::size_t first_batch, std::size_t step) {
        // Buffers live across batches so that no batch pays for fresh pages.
        Eigen::MatrixXd permuted(count, columns);
        Eigen::MatrixXf stacked(count, static_cast<Eigen::Index>(batch) * columns);
        Eigen::MatrixXf projection(prior_.size(), stacked.cols());
        for (std::size_t b = first_batch; b < batches; b += step) {
            const std::size_t first = b * batch;
            const std::size_t size = std::min(batch, permutations.size() - first);
            const Eigen::Index width = static_cast<Eigen::Index>(size) * columns;
            for (std::size_t j = 0; j < size; ++j) {
                const auto& order = permutations[first + j];
                for (Eigen::Index t = 0; t < count; ++t) permuted.row(t) = prepared.row(static_cast<Eigen::Index>(order[static_cast<std::size_t>(t)]));
                stacked.middleCols(static_cast<Eigen::Index>(j) * columns, columns) = *weighted_residuals(permuted, weights_);
            }
            projection.leftCols(width).noalias() = relation_matrix() * stacked.leftCols(width);
            for (std::size_t j = 0; j < size; ++j) {
                const auto block = projection.middleCols(static_cast<Eigen::Index>(j) * columns, columns);
                maxima[first + j] = scorer.score_single(block, *inverse_root).statistic.maxCoeff();
            }
        }
    };
    // The draws are independent: a second core, where there is one, takes every other batch.
    if (batches > 1 && std::thread::hardware_concurrency() > 1) {
        auto helper = std::async(std::launch::async, run_batches, 1, 2);
        run_batches(0, 2);
        helper.get();
    } else {
        run_batches(0, 1);
    }
    return maxima;
}

std::optional<PermutationNull> SemanticFieldDecoder::permutation_null(std::optional<int> permutations) {
    if (trials() < static_cast<std::size_t>(std::max(settings_.min_trials, 0))) return std::nullopt;
    const int count = permutations.value_or(settings_.null_permutations);
    if (count < 1) throw InvalidArgument("A permutation null needs at least one permutation");
    const Eigen::MatrixXd prepared = prepare().values;
    std::vector<std::vector<std::size_t>> orders;
    orders.reserve(static_cast<std::size_t>(count));
    for (int p = 0; p < count; ++p) orders.push_back(random_.permutation(trials()));

    PermutationNull null;
    null.observed_max = statistic_.maxCoeff();
    null.permutations = count;
    null.maxima = permuted_maxima(prepared, orders);
    const Eigen::Map<const Eigen::ArrayXd> maxima(null.maxima.data(), static_cast<Eigen::Index>(null.maxima.size()));
    null.null_median = fast_median(maxima);
    null.null_p95 = percentile(null.maxima, 0.95);
    null.null_max = maxima.maxCoeff();
    null.standardized = (null.observed_max - null.null_median) / std::max(fast_robust_scale(maxima), 1e-12);
    null.observed_separation = separation();
    const auto exceeding = (maxima >= null.observed_max).count();
    null.p_value = static_cast<double>(exceeding + 1) / static_cast<double>(count + 1);
    return null;
}

std::optional<Eigen::MatrixXd> SemanticFieldDecoder::recent_rows(const std::vector<std::size_t>& columns, int count) const {
    const auto total = static_cast<Eigen::Index>(trials());
    if (total == 0) return std::nullopt;
    const Eigen::Index taken = count <= 0 || count > total ? total : count;
    Eigen::MatrixXd rows(taken, static_cast<Eigen::Index>(columns.size()));
    for (Eigen::Index r = 0; r < taken; ++r) {
        const Eigen::Index t = total - taken + r;
        for (std::size_t j = 0; j < columns.size(); ++j) {
            rows(r, static_cast<Eigen::Index>(j)) = relation_rows_(static_cast<Eigen::Index>(columns[j]), t);
        }
    }
    return rows;
}

}  // namespace tavrin
