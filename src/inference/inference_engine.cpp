/*
 * Keeps a probability for each candidate word and narrows it down by choosing probes and weighing
 * the responses. The constructor checks the settings and builds the prior; after that the caller
 * alternates select_next_probe and observe until should_stop, then calls commit. Selection hands
 * the engine itself to the strategy, which scores probes through selection_utility. observe turns
 * a response into log-likelihood increments, and history_, counts_ and signatures_ carry what
 * later weights and stopping tests need. serial_ ties a selection prepared on a copy to the state
 * it was made from, and commitment_ ends further observation.
 */
#include "inference/inference_engine.hpp"

#include "contracts/probe_kinds.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "inference/information_gain.hpp"
#include "semantics/semantic_relevance.hpp"
#include "semantics/vocabulary.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tavrin {

namespace {

// Responses below this quality are logged but do not move the posterior.
constexpr double kMinimumQuality = 0.25;
constexpr std::size_t kSignatureLength = 256;
constexpr std::size_t kSignaturesCompared = 40;
// Compared with the absolute dot product of two signatures, so a relation and its exact opposite
// count as the same evidence.
constexpr double kCorrelatedAbove = 0.92;

// JSON has no NaN or infinity, and a response excluded for being non-finite still reaches the
// trial record.
Json estimate_record(const ResponseEstimate& estimate) { return with_null_for_non_finite(estimate.to_json()); }

}  // namespace

// The empty optionals make channel_reliability fall back to the engine-wide sensitivity and
// specificity.
std::map<std::string, ChannelProfile> default_profiles() {
    const ChannelProfile on{true, std::nullopt, std::nullopt};
    return {{LETTER_CHANNEL, on}, {SEMANTIC_CHANNEL, on}, {RECOGNITION_CHANNEL, on}};
}

// rng_ is seeded from settings_, not from the moved-from parameter, which relies on settings_
// being declared before rng_ in the class.
InferenceEngine::InferenceEngine(std::shared_ptr<const Vocabulary> vocabulary, EngineSettings settings)
    : vocabulary_(std::move(vocabulary)), settings_(std::move(settings)), rng_(settings_.seed) {
    if (!vocabulary_) throw InvalidArgument("An engine needs a vocabulary");
    check_settings();
    // Out-of-range exploration is pulled in rather than rejected: 0.8 becomes 0.5.
    exploration_ = std::clamp(settings_.exploration, 0.0, 0.5);
    relations_ = relation_index(vocabulary_, settings_.personal_transform);
    build_prior();
    // A supplied strategy is shared with the caller, not cloned; cloning happens when the engine
    // is copied.
    if (settings_.strategy_object) {
        strategy_ = OwnStrategy(settings_.strategy_object);
        strategy_name_ = strategy_.object->name();
    } else {
        strategy_ = OwnStrategy(create_strategy(settings_.strategy));
        strategy_name_ = settings_.strategy;
    }
    // Fetched now so that the first selection between two presentations does not pay for it.
    if (enabled(SEMANTIC_CHANNEL)) relations_->relevance();
}

// Runs before the prior is built, so later code can rely on at least two words. The range tests
// are written as negated conditions so that NaN, which fails each comparison, is rejected too.
void InferenceEngine::check_settings() const {
    const auto& s = settings_;
    if (vocabulary_->size() < 2) throw Error("At least two candidate words are required");
    if (s.max_probes < 1 || !(s.temperature > 0.0 && s.temperature <= 1.0) ||
        !(s.confidence_threshold > 0.5 && s.confidence_threshold < 1.0)) {
        throw Error("Invalid inference limits or temperature");
    }
    if (!(s.response_prior > 0.0 && s.response_prior < 1.0) || !(s.sensitivity >= 0.5 && s.sensitivity < 1.0) ||
        !(s.specificity >= 0.5 && s.specificity < 1.0)) {
        throw Error("Invalid likelihood calibration");
    }
    if (s.prior != "uniform" && s.prior != "frequency" && s.prior != "category") {
        throw Error("Prior must be uniform, frequency, or category");
    }
    if (s.prior == "category" && (!s.category || s.category->empty())) {
        throw Error("Category prior requires a protocol-disclosed category");
    }
}

// Sets the prior, the support mask and both forms of the posterior together. A word with weight 0
// is outside allowed_ and stays at probability 0 whatever is observed later.
void InferenceEngine::build_prior() {
    const auto n = static_cast<Eigen::Index>(vocabulary_->size());
    Eigen::ArrayXd weights = Eigen::ArrayXd::Ones(n);
    if (settings_.prior == "frequency") {
        const auto& frequencies = vocabulary_->frequencies();
        // The square root flattens the prior: frequencies 100 to 1 apart start only 10 to 1 apart.
        // The lower bound keeps words of frequency 0 in the support.
        weights = Eigen::Map<const Eigen::ArrayXd>(frequencies.data(), n).max(1e-12).sqrt();
    } else if (settings_.prior == "category") {
        const auto& records = vocabulary_->records();
        for (Eigen::Index i = 0; i < n; ++i) {
            const auto categories = records[static_cast<std::size_t>(i)].find("categories");
            // Membership needs an exact match inside a JSON array; an entry without such an array
            // gets weight 0.
            const bool member = categories != records[static_cast<std::size_t>(i)].end() && categories->is_array() &&
                                std::find(categories->begin(), categories->end(), Json(*settings_.category)) != categories->end();
            weights(i) = member ? 1.0 : 0.0;
        }
        // With fewer than two members there would be nothing to discriminate, and with none the
        // division by the sum below would fail.
        if ((weights > 0.0).count() < 2) throw Error("Category must include at least two vocabulary entries");
    }
    initial_prior_ = (weights / weights.sum()).matrix();
    allowed_ = weights > 0.0;
    log_posterior_ = allowed_.select(initial_prior_.array().max(1e-300).log(), -std::numeric_limits<double>::infinity());
    posterior_ = initial_prior_;
    initial_entropy_ = entropy();
    // Picks evenly spaced vocabulary positions, first and last included, so that signatures stay
    // short for large vocabularies. With 1021 words the step is 1020 / 255 = 4, giving 0, 4, 8 up
    // to 1020; with 256 words or fewer each position is used.
    const std::size_t length = std::min<std::size_t>(kSignatureLength, vocabulary_->size());
    for (std::size_t k = 0; k < length; ++k) {
        const double at = length == 1 ? 0.0 : static_cast<double>(k) * static_cast<double>(n - 1) / static_cast<double>(length - 1);
        signature_positions_.push_back(static_cast<Eigen::Index>(at));
    }
}

// In nats. The lower bound inside the logarithm makes a zero probability contribute 0 instead of
// NaN.
double InferenceEngine::entropy() const { return -(posterior_.array() * posterior_.array().max(1e-300).log()).sum(); }

double InferenceEngine::effective_candidates() const { return std::exp(entropy()); }

// Only the first k places are sorted. Ties go to the lower index, which keeps the order
// deterministic, since partial_sort is not stable. k is clamped to 1..n, so the result is never
// empty.
std::vector<std::size_t> InferenceEngine::top_indices(std::size_t k) const {
    const std::size_t n = vocabulary_->size();
    k = std::clamp<std::size_t>(k, 1, n);
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k), order.end(), [this](std::size_t a, std::size_t b) {
        const double pa = posterior_(static_cast<Eigen::Index>(a)), pb = posterior_(static_cast<Eigen::Index>(b));
        return pa > pb || (pa == pb && a < b);
    });
    order.resize(k);
    return order;
}

std::vector<RankedWord> InferenceEngine::ranking(int k) const {
    std::vector<RankedWord> ranked;
    for (const auto index : top_indices(static_cast<std::size_t>(std::max(k, 1)))) {
        ranked.push_back({vocabulary_->words()[index], posterior_(static_cast<Eigen::Index>(index))});
    }
    return ranked;
}

std::size_t InferenceEngine::candidate_count() const { return vocabulary_->size(); }
const std::string& InferenceEngine::word_at(std::size_t index) const { return vocabulary_->words().at(index); }
const std::u32string& InferenceEngine::letters() const { return relations_->letters(); }
const MatrixXfR& InferenceEngine::semantic_directions() { return relations_->relevance().directions(); }
std::vector<Probe> InferenceEngine::category_probes() { return relations_->category_probes(); }
Relation InferenceEngine::relationship(const Probe& probe) { return relations_->relation(probe); }
std::string InferenceEngine::channel_of(const Probe& probe) const { return channel_for_kind(probe.kind); }

bool InferenceEngine::enabled(const std::string& channel) const { return channel_reliability(channel).enabled; }

// A channel without a profile is treated as disabled and gets zeros. The lower clamp keeps
// sensitivity + specificity above 1, so a yes stays more likely for members than for non-members;
// the upper one turns a configured 1.0 into 0.99.
ChannelReliability InferenceEngine::channel_reliability(const std::string& channel) const {
    const auto it = settings_.channel_profiles.find(channel);
    const ChannelProfile profile = it != settings_.channel_profiles.end() ? it->second : ChannelProfile{};
    if (!profile.enabled) return {};
    return {std::clamp(profile.sensitivity.value_or(settings_.sensitivity), 0.5001, 0.99),
            std::clamp(profile.specificity.value_or(settings_.specificity), 0.5001, 0.99), true};
}

// Scores the probes in one batch and returns gains in the order of the input. Control probes and
// probes on disabled channels keep gain 0 and skip the relation lookup: for a letter, a control
// and a semantic probe, positions is 0, 2 and the middle gain stays 0.
Eigen::VectorXd InferenceEngine::information_gains(const std::vector<Probe>& probes) {
    Eigen::VectorXd gains = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(probes.size()));
    std::vector<Probe> counted;
    std::vector<Eigen::Index> positions;
    std::vector<double> sensitivity, specificity;
    std::vector<bool> graded;
    for (std::size_t i = 0; i < probes.size(); ++i) {
        const ChannelReliability reliability = channel_reliability(channel_of(probes[i]));
        if (!reliability.enabled || is_control_kind(probes[i].kind)) continue;
        counted.push_back(probes[i]);
        positions.push_back(static_cast<Eigen::Index>(i));
        sensitivity.push_back(reliability.sensitivity);
        specificity.push_back(reliability.specificity);
        graded.push_back(is_graded_kind(probes[i].kind));
    }
    if (counted.empty()) return gains;
    relations_->prefetch(counted);
    // rows carries bare pointers into the relation data, so held keeps the relations until the
    // batch has been computed.
    std::vector<Relation> held;
    std::vector<const float*> rows;
    for (const auto& probe : counted) {
        held.push_back(relations_->relation(probe));
        rows.push_back(held.back()->data());
    }
    const Eigen::VectorXd counted_gains = information_gain_rows(
        posterior_, rows, Eigen::Map<const Eigen::VectorXd>(sensitivity.data(), static_cast<Eigen::Index>(sensitivity.size())),
        Eigen::Map<const Eigen::VectorXd>(specificity.data(), static_cast<Eigen::Index>(specificity.size())), graded);
    for (std::size_t j = 0; j < positions.size(); ++j) gains(positions[j]) = counted_gains(static_cast<Eigen::Index>(j));
    return gains;
}

double InferenceEngine::expected_information_gain(const Probe& probe) { return information_gains({probe})(0); }

// Divides the gain by the squared number of uses so far plus one, the same discount observe
// applies to repeated evidence. A probe already shown twice keeps a ninth of its gain.
Eigen::VectorXd InferenceEngine::selection_utility(const std::vector<Probe>& pool) {
    Eigen::VectorXd utility = information_gains(pool);
    for (std::size_t i = 0; i < pool.size(); ++i) {
        const auto it = counts_.find(pool[i].key());
        const double repeats = it == counts_.end() ? 0.0 : it->second;
        utility(static_cast<Eigen::Index>(i)) /= (1.0 + repeats) * (1.0 + repeats);
    }
    return utility;
}

// A prepared probe is returned first, because taking it has already moved the engine to the state
// after that selection. Otherwise serial_ is raised before the strategy runs, since choosing can
// advance the random generator and the stage. The gain and the time are kept for the next trial
// record.
Probe InferenceEngine::select_next_probe() {
    if (std::optional<Probe> prepared = take_prepared()) return std::move(*prepared);
    ++serial_;
    if (commitment_) throw Error("Prediction is locked");
    if (should_stop()) throw Error("Stopping criterion reached; commit the prediction");
    const std::int64_t started = monotonic_ns();
    Probe probe = strategy_.object->select_next_probe(*this);
    last_eig_ = expected_information_gain(probe);
    last_selection_ms_ = static_cast<double>(monotonic_ns() - started) / 1e6;
    return probe;
}

// Starts the next selection on a copy, tagged with the current serial_. A later observe or profile
// change raises serial_, so the prepared probe no longer matches.
void InferenceEngine::prepare_next() {
    discard_preparation();
    if (commitment_ || should_stop()) return;  // there will be no next selection
    std::unique_ptr<InferenceEngine> copy = copy_for_preparation();
    if (!copy) return;
    // The copy shares only the vocabulary, relation index and relevance model with this engine.
    preparation_.start(std::move(copy), serial_);
}

std::unique_ptr<InferenceEngine> InferenceEngine::copy_for_preparation() const {
    // The copy constructor is protected, so std::make_unique could not call it. The copy clones
    // the strategy, and a null clone means that nothing can be prepared.
    auto copy = std::unique_ptr<InferenceEngine>(new InferenceEngine(*this));
    if (!copy->strategy_.object) return nullptr;
    return copy;
}

void InferenceEngine::adopt_prepared(InferenceEngine&& prepared) { *this = std::move(prepared); }

std::optional<Probe> InferenceEngine::take_prepared() {
    auto prepared = preparation_.take(serial_);
    if (!prepared) return std::nullopt;
    // Replaces the whole engine, including its random generator and strategy, so that the next
    // selection continues from the one made ahead. The probe is read from the local result, which
    // this assignment does not touch.
    adopt_prepared(std::move(*prepared->engine));
    return std::move(prepared->probe);
}

// Returns the first reason to ignore a response, or nothing if it may be used. The order decides
// the label: NaN is reported as non-finite, quality -0.1 as low quality, and quality 1.2 as out of
// range.
std::optional<std::string> InferenceEngine::exclusion_reason(double score, const ResponseEstimate& estimate) const {
    if (!std::isfinite(score) || !std::isfinite(estimate.quality) || !std::isfinite(estimate.uncertainty)) return "nonfinite_response";
    if (!estimate.calibrated) return "uncalibrated_response";
    if (estimate.quality < kMinimumQuality) return "low_quality";
    auto in_unit = [](double x) { return x >= 0.0 && x <= 1.0; };
    if (!in_unit(score) || !in_unit(estimate.quality) || !in_unit(estimate.uncertainty)) return "invalid_response_range";
    return std::nullopt;
}

// Centres the sampled values and scales them to length 1, so the dot product of two signatures is
// their correlation over those positions. The lower bound on the norm avoids dividing by zero; an
// all-zero relation yields a zero signature that correlates with nothing.
Eigen::VectorXf InferenceEngine::signature_of(const Eigen::VectorXf& relation) const {
    Eigen::VectorXf signature(static_cast<Eigen::Index>(signature_positions_.size()));
    for (std::size_t k = 0; k < signature_positions_.size(); ++k) signature(static_cast<Eigen::Index>(k)) = relation(signature_positions_[k]);
    signature.array() -= signature.mean();
    return signature / std::max(signature.norm(), 1e-12f);
}

// Adds the increments in log space and normalises. Subtracting the largest value before
// exponentiating makes the biggest term exactly 1, so the sum can neither overflow nor vanish.
void InferenceEngine::apply_update(const Eigen::ArrayXd& increments) {
    const double neg_inf = -std::numeric_limits<double>::infinity();
    Eigen::ArrayXd updated = allowed_.select(log_posterior_ + increments, neg_inf);
    const double top = updated.maxCoeff();
    const double log_sum = top + std::log((updated - top).exp().sum());
    // Eigen's vectorised exp clamps -inf to a denormal; entries outside the prior stay exactly 0.
    Eigen::ArrayXd p = allowed_.select((updated - log_sum).exp(), 0.0);
    // Mixes in a trace of the prior so that an allowed word can recover from contrary evidence:
    // with a uniform prior over 1000 words the floor is about 1e-10. Excluded words are 0 in both
    // terms and stay 0.
    p = 0.9999999 * p + 1e-7 * initial_prior_.array();
    p /= p.sum();
    posterior_ = p.matrix();
    // Rebuilt from the mixed values so that the next update starts from the same distribution that
    // callers see.
    log_posterior_ = allowed_.select(p.max(1e-300).log(), neg_inf);
}

// Applies one response and returns the five leading words. A response with an exclusion reason
// skips the update but is still logged with weight 0, uses up one of max_probes and counts as a
// repeat of its key.
std::vector<RankedWord> InferenceEngine::observe(const Probe& probe, const ResponseEstimate& estimate) {
    if (commitment_) throw Error("Prediction is locked; post-lock responses cannot change it");
    if (static_cast<int>(history_.size()) >= settings_.max_probes) throw Error("Maximum probe count exceeded");
    const Relation relation = relationship(probe);
    const double score = is_orthographic_kind(probe.kind) ? estimate.letter_score
                         : is_recognition_kind(probe.kind) ? estimate.recognition_score
                                                           : estimate.semantic_score;
    // Must be taken before apply_update changes the posterior.
    const double entropy_before = entropy();
    std::optional<std::string> reason = exclusion_reason(score, estimate);
    double weight = 0.0;
    const std::string key = probe.key();
    if (!reason) {
        const double quality = estimate.quality * (1.0 - estimate.uncertainty);
        // Read before append_trial raises the count, so the first use of a probe has seen = 0 and
        // full weight.
        const double seen = counts_.count(key) ? counts_[key] : 0;
        const double repeat_weight = 1.0 / ((1.0 + seen) * (1.0 + seen));
        const Eigen::VectorXf signature = signature_of(*relation);
        int correlated = 0;
        for (const auto& previous : signatures_) correlated += std::abs(previous.dot(signature)) > kCorrelatedAbove;
        // At temperature 0.7 and quality 0.6, a fresh uncorrelated probe weighs 0.42. On its
        // second use the repeat factor is 1/4 and its own earlier signature normally counts as one
        // correlated trial, giving 0.42 / 4 / 1.2 = 0.0875.
        weight = settings_.temperature * quality * repeat_weight / (1.0 + 0.2 * correlated);
        const double clipped = std::clamp(score, 0.01, 0.99);
        // Both ratios are relative to the response prior, so a score equal to it changes nothing.
        // With prior 0.5, a score of 0.9 gives 1.8 for members and 0.2 for non-members, odds of 9
        // to 1 before weighting.
        const double positive = clipped / settings_.response_prior;
        const double negative = (1.0 - clipped) / (1.0 - settings_.response_prior);
        const Eigen::ArrayXd r = relation->cast<double>().array();
        const Eigen::ArrayXd likelihood = (r * positive + (1.0 - r) * negative).max(1e-12);
        // Limits what one response can do: at prior 0.5, a score of 0.01 gives a member ln 0.02,
        // about -3.9, which is cut to -3 before the weight is applied.
        apply_update(likelihood.log().max(-3.0).min(3.0) * weight);
        // Stored after the comparison above, so a response is not counted as correlated with
        // itself. The oldest signature drops out once more than 40 are held.
        signatures_.push_back(signature);
        if (signatures_.size() > kSignaturesCompared) signatures_.pop_front();
        if (quality > 0.2) ++valid_count_;
        quality_sum_ += estimate.quality;
        evidence_weight_ += weight;
        // Quality is at least 0.25 here, so the product is 0 only when uncertainty is 1. The
        // weight is then 0 as well, and the record says why.
        if (quality == 0.0) reason = "fully_uncertain_response";
    }
    append_trial(trial_record(probe, estimate, entropy_before, weight, reason), key);
    return ranking(5);
}

// Called after the update and before the append: entropy and ranking describe the new posterior,
// while the index is the history size plus one.
Json InferenceEngine::trial_record(const Probe& probe, const ResponseEstimate& estimate, double entropy_before, double weight,
                                   const std::optional<std::string>& reason) const {
    Json record = Json::object();
    record["index"] = history_.size() + 1;
    record["probe"] = probe.to_json();
    record["response"] = estimate_record(estimate);
    record["entropy"] = entropy();
    record["entropy_before"] = entropy_before;
    record["ranking"] = ranking_json(ranking(10));
    record["evidence_weight"] = weight;
    record["excluded_reason"] = reason ? Json(*reason) : Json(nullptr);
    record["expected_information_gain"] = last_eig_;
    record["selection_ms"] = last_selection_ms_;
    record["stage"] = stage_;
    return record;
}

void InferenceEngine::append_trial(Json record, const std::string& key) {
    ++serial_;
    ++counts_[key];
    history_.push_back(std::move(record));
}

int InferenceEngine::observation_count(const std::string& key) const {
    const auto it = counts_.find(key);
    return it == counts_.end() ? 0 : it->second;
}

// Lets a subclass that selects by its own rule supply the gain and time that trial_record stores.
void InferenceEngine::note_selection(double expected_gain, double selection_ms) {
    ++serial_;
    last_eig_ = expected_gain;
    last_selection_ms_ = selection_ms;
}

// Mass outside the support is dropped without rescaling, so the caller must pass values that sum
// to 1 over the allowed words. The log form is refreshed too, because apply_update starts from it.
void InferenceEngine::set_posterior(const Eigen::VectorXd& posterior) {
    ++serial_;
    posterior_ = allowed_.select(posterior.array(), 0.0).matrix();
    log_posterior_ = allowed_.select(posterior_.array().max(1e-300).log(), -std::numeric_limits<double>::infinity());
}

void InferenceEngine::set_channel_profiles(std::map<std::string, ChannelProfile> profiles) {
    ++serial_;
    settings_.channel_profiles = std::move(profiles);
}

// Stops at a lock or the probe limit. Otherwise it asks for at least 12 trials and 8 valid
// responses, then accepts either a confirmed leader or a finalist stage that has run out of
// informative probes.
bool InferenceEngine::should_stop() {
    const auto trials = static_cast<int>(history_.size());
    if (commitment_ || trials >= settings_.max_probes) return true;
    if (trials < std::min(12, settings_.max_probes) || valid_count_ < 8) return false;
    const auto top = ranking(2);
    int finals = 0, leader_finals = 0;
    for (const auto& record : history_) {
        const Probe probe = Probe::from_json(record["probe"]);
        // Only recognition trials that carried real weight count towards confirming the leader.
        if (!is_recognition_kind(probe.kind) || record["evidence_weight"].get<double>() <= 0.01) continue;
        ++finals;
        if (probe_value(probe) == top[0].word) ++leader_finals;
    }
    // The leader must also be 20 times as likely as the runner-up: 0.93 against 0.04 passes, 0.92
    // against 0.05 gives 18.4 and does not.
    if (finals >= 2 && leader_finals >= settings_.finalist_repetitions && top[0].score >= settings_.confidence_threshold &&
        top[0].score / std::max(top[1].score, 1e-12) >= 20.0) {
        return true;
    }
    // The minimum of 20 trials also keeps the index of the last ten records from going below zero.
    if (trials >= 20 && stage_ == "FINALIST_TEST") {
        double largest = 0.0;
        for (std::size_t i = history_.size() - 10; i < history_.size(); ++i) {
            largest = std::max(largest, history_[i]["expected_information_gain"].get<double>());
        }
        if (largest < 1e-5) return true;
    }
    return false;
}

// Also moves the engine to the COMPLETE stage, so it is not a plain query. Insufficient evidence
// still yields the leading word, with the flag and status text telling the two cases apart.
Json InferenceEngine::base_result() {
    const auto top = ranking(10);
    const double average_quality = quality_sum_ / std::max(1, valid_count_);
    const bool sufficient = valid_count_ >= 8 && evidence_weight_ >= 3.0 && average_quality >= 0.5 &&
                            top[0].score >= settings_.confidence_threshold;
    stage_ = "COMPLETE";
    Json result = Json::object();
    result["prediction"] = top[0].word;
    result["confidence"] = top[0].score;
    result["ranking"] = ranking_json(top);
    result["entropy"] = entropy();
    result["trials"] = history_.size();
    result["evidence_sufficient"] = sufficient;
    result["status"] = sufficient ? "Experimental prediction" : "Evidence insufficient for reliable prediction.";
    result["stage"] = stage_;
    result["history"] = history_;
    result["vocabulary_version"] = vocabulary_->version();
    result["strategy"] = strategy_name_;
    result["prior"] = settings_.prior;
    result["evidence_model"] = kEvidenceModel;
    result["confidence_calibrated"] = false;
    result["seed"] = settings_.seed;
    return result;
}

void InferenceEngine::lock_result(Json result) {
    ++serial_;
    commitment_ = std::move(result);
}

// The result is built on the first call; later calls return the stored one unchanged.
Json InferenceEngine::commit() {
    if (!commitment_) lock_result(base_result());
    return *commitment_;
}

}  // namespace tavrin
