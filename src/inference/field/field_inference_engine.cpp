#include "inference/field/field_inference_engine.hpp"

#include "contracts/probe_kinds.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "inference/field/decoder_diagnostics.hpp"
#include "inference/field/field_planner.hpp"
#include "search/probe_strategy.hpp"
#include "semantics/vocabulary.hpp"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavrin {

namespace {

constexpr const char* kDiscoveryRationale = "Splits the surviving region in half and constrains a new direction";
constexpr const char* kConfirmationRationale = "Fresh balanced test of frozen finalists against matched controls";
constexpr const char* kExhaustedRationale = "Discovery options exhausted; beginning confirmation";
constexpr const char* kFinishedMessage = "Search finished; prediction must be committed";
constexpr int kQuickPermutations = 64;
constexpr int kSemanticOffers = 12;
constexpr int kRecognitionOffers = 6;
constexpr int kControlCandidates = 64;
constexpr int kControlCount = 2;

FieldDecoderSettings decoder_settings(const Vocabulary& vocabulary, const FieldEngineSettings& settings) {
    FieldDecoderSettings decoder;
    decoder.seed = settings.seed;
    decoder.components = settings.components;
    decoder.preparation = settings.preparation;
    if (settings.prior == "frequency") {
        const auto& frequencies = vocabulary.frequencies();
        Eigen::VectorXd weights(static_cast<Eigen::Index>(frequencies.size()));
        for (std::size_t i = 0; i < frequencies.size(); ++i) {
            weights(static_cast<Eigen::Index>(i)) = std::sqrt(std::max(frequencies[i], 1e-12));
        }
        decoder.prior = weights;
    }
    return decoder;
}

std::string stage_for_kind(const std::string& kind) {
    if (kind == "category" || kind == "semantic" || kind == "semantic_group") return "SEMANTIC_SEARCH";
    if (kind == "recognition") return "RECOGNITION_SAMPLING";
    return "ORTHOGRAPHIC_SEARCH";
}

Probe letter_probe(char32_t letter) {
    const icu::UnicodeString character(static_cast<UChar32>(letter));
    std::string value;
    std::string text;
    character.toUTF8String(value);
    icu::UnicodeString(character).toUpper().toUTF8String(text);
    return Probe{"letter", text, value, std::nullopt, std::nullopt};
}

}  // namespace

FieldInferenceEngine::FieldInferenceEngine(std::shared_ptr<const Vocabulary> vocabulary, FieldEngineSettings settings)
    : vocabulary_(std::move(vocabulary)),
      settings_(std::move(settings)),
      finalist_count_(std::max(2, std::min(settings_.finalist_count, std::max(2, static_cast<int>(vocabulary_->size()) - 2)))),
      min_rounds_(std::max(2, settings_.finalist_repetitions)),
      max_rounds_(std::max(min_rounds_, settings_.max_rounds)),
      target_confidence_(std::clamp(settings_.target_confidence, 0.01, 0.999999)),
      min_trials_(std::max(4, settings_.min_trials)),
      permutations_(std::max(64, settings_.permutations)),
      rng_(settings_.seed),
      decoder_(vocabulary_, settings_.relations ? settings_.relations : relation_index(vocabulary_),
               decoder_settings(*vocabulary_, settings_)),
      planner_(std::make_unique<FieldPlanner>(decoder_, FieldPlannerSettings{}, std::nullopt, &rng_)),
      confidence_(decoder_.prior()),
      encoder_(settings_.encoder ? *settings_.encoder : TrialResponseEncoder()),
      initial_entropy_(decoder_.entropy()) {
    // One-off work belongs to set-up, so that the first probe is chosen as fast as any other: the
    // relations of the offers that never change and the planner's anchors with their relevance.
    fixed_offers_ = decoder_.relations_ptr()->category_probes();
    for (const char32_t letter : decoder_.relations_ptr()->letters()) {
        if (u_isalpha(static_cast<UChar32>(letter))) fixed_offers_.push_back(letter_probe(letter));
    }
    for (int length = 3; length <= 12; ++length) {
        fixed_offers_.push_back(Probe{"length", std::to_string(length), std::to_string(length), std::nullopt, std::nullopt});
    }
    decoder_.relations().matrix(fixed_offers_);
    planner_->prepare();
}

FieldInferenceEngine::~FieldInferenceEngine() = default;

FieldInferenceEngine::OwnPlanner::OwnPlanner(std::unique_ptr<FieldPlanner> planner) : object(std::move(planner)) {}
FieldInferenceEngine::OwnPlanner::OwnPlanner(const OwnPlanner& other) : object(std::make_unique<FieldPlanner>(*other.object)) {}
FieldInferenceEngine::OwnPlanner::OwnPlanner(OwnPlanner&&) noexcept = default;
FieldInferenceEngine::OwnPlanner& FieldInferenceEngine::OwnPlanner::operator=(OwnPlanner&&) noexcept = default;
FieldInferenceEngine::OwnPlanner::~OwnPlanner() = default;

// Member by member, then the planner is pointed at this engine's decoder and generator.
FieldInferenceEngine::FieldInferenceEngine(const FieldInferenceEngine& other) = default;

FieldInferenceEngine& FieldInferenceEngine::operator=(FieldInferenceEngine&& other) = default;

std::unique_ptr<SearchEngine> FieldInferenceEngine::copy() const {
    auto copy = std::unique_ptr<FieldInferenceEngine>(new FieldInferenceEngine(*this));
    copy->planner_->rebind(copy->decoder_, &copy->rng_);
    return copy;
}

void FieldInferenceEngine::prepare_next() {
    discard_preparation();
    if (pending_ || should_stop()) return;  // a probe is out, or there will be no next selection
    std::unique_ptr<SearchEngine> copied = copy();
    std::unique_ptr<FieldInferenceEngine> engine(static_cast<FieldInferenceEngine*>(copied.release()));
    // The copy shares only the vocabulary, relation index and relevance model with this engine.
    preparation_.start(std::move(engine), serial_);
}

std::optional<Probe> FieldInferenceEngine::take_prepared() {
    auto prepared = preparation_.take(serial_);
    if (!prepared) return std::nullopt;
    *this = std::move(*prepared->engine);
    planner_->rebind(decoder_, &rng_);
    return std::move(prepared->probe);
}

std::vector<RankedWord> FieldInferenceEngine::ranking(int k) const {
    std::vector<RankedWord> out;
    for (const auto& entry : decoder_.ranking(k)) out.push_back(RankedWord{entry.word, entry.score});
    return out;
}

bool FieldInferenceEngine::should_stop() {
    return commitment_.has_value() || decided_ || phase_ == "complete" ||
           static_cast<int>(history_.size()) >= settings_.max_probes;
}

bool FieldInferenceEngine::freeze_due() const {
    return phase_ == "discovery" && settings_.confirmation &&
           settings_.max_probes - static_cast<int>(history_.size()) <= confirmation_budget();
}

std::vector<Probe> FieldInferenceEngine::offered_probes() const {
    std::vector<Probe> offered = fixed_offers_;
    const auto top = decoder_.ranking(kSemanticOffers);
    for (const auto& entry : top) offered.push_back(word_probe("semantic", entry.word));
    for (std::size_t i = 0; i < top.size() && i < static_cast<std::size_t>(kRecognitionOffers); ++i) {
        offered.push_back(word_probe("recognition", top[i].word));
    }
    return offered;
}

Probe FieldInferenceEngine::select_next_probe() {
    if (std::optional<Probe> prepared = take_prepared()) return std::move(*prepared);
    ++serial_;
    if (should_stop()) throw Error(kFinishedMessage);
    if (pending_) throw Error("A presented probe must be observed before selecting another");
    const std::int64_t started = monotonic_ns();

    if (freeze_due()) begin_confirmation();
    const char* rationale = kConfirmationRationale;
    if (phase_ == "discovery") {
        std::vector<Probe> pool = planner_->pool(offered_probes());
        std::erase_if(pool, [&](const Probe& probe) { return used_keys_.count(probe.key()) > 0; });
        if (pool.empty()) {
            begin_confirmation();
            rationale = kExhaustedRationale;
        } else {
            const auto [probe, utility] = planner_->select(pool);
            last_eig_ = utility;
            stage_ = stage_for_kind(probe.kind);
            used_keys_.insert(probe.key());
            pending_ = probe;
            rationale = kDiscoveryRationale;
        }
    }
    if (!pending_) {
        if (queue_.empty()) {
            // Nothing frozen can be shown (a vocabulary too small for finalists and controls).
            phase_ = "complete";
            throw Error(kFinishedMessage);
        }
        stage_ = "INDEPENDENT_CONFIRMATION";
        pending_ = queue_.front();
        queue_.pop_front();
    }

    last_selection_ms_ = static_cast<double>(monotonic_ns() - started) / 1e6;
    audit_.push_back(Json{{"event", "probe_selected"},
                          {"trial", history_.size() + 1},
                          {"probe", pending_->to_json()},
                          {"phase", phase_},
                          {"purpose", stage_},
                          {"rationale", rationale},
                          {"planner_utility", last_eig_}});
    return *pending_;
}

void FieldInferenceEngine::present(const Probe& probe) {
    discard_preparation();
    ++serial_;
    if (should_stop()) throw Error(kFinishedMessage);
    if (pending_) throw Error("A presented probe must be observed before selecting another");
    if (freeze_due()) begin_confirmation();
    if (phase_ == "confirmation") {
        if (const auto queued = std::find(queue_.begin(), queue_.end(), probe); queued != queue_.end()) queue_.erase(queued);
        stage_ = "INDEPENDENT_CONFIRMATION";
    } else {
        stage_ = stage_for_kind(probe.kind);
    }
    used_keys_.insert(probe.key());
    pending_ = probe;
}

std::optional<double> FieldInferenceEngine::latest_confidence() const {
    if (confidence_history_.empty()) return std::nullopt;
    return confidence_history_.back().value("confidence", 0.0);
}

void FieldInferenceEngine::begin_confirmation() {
    phase_ = "confirmation";
    frozen_direction_ = decoder_.direction();
    if (decoder_.trials() > 0) frozen_preparation_ = decoder_.prepare().preparation;

    finalists_.clear();
    controls_.clear();
    for (const auto& entry : decoder_.ranking(finalist_count_)) finalists_.push_back(entry.word);
    for (const auto& word : vocabulary_->matched_controls(finalists_.front(), kControlCandidates, true)) {
        if (static_cast<int>(controls_.size()) == kControlCount) break;
        if (std::find(finalists_.begin(), finalists_.end(), word) == finalists_.end()) controls_.push_back(word);
    }

    Json discovery_ranking = Json::array();
    for (const auto& entry : decoder_.ranking(10)) discovery_ranking.push_back(entry.to_json());
    frozen_design_ = Json{{"finalists", finalists_},
                          {"controls", controls_},
                          {"discovery_ranking", discovery_ranking},
                          {"discovery_separation", decoder_.separation()},
                          {"start_trial", history_.size()},
                          {"min_rounds", min_rounds_},
                          {"max_rounds", max_rounds_},
                          {"per_look_alpha", confirmation_alpha()},
                          {"selection", "frozen before any confirmation response"}};

    // Only as many rounds as the remaining budget can pay for; the per-look level follows.
    const int frozen_words = static_cast<int>(finalists_.size() + controls_.size());
    const int affordable = (settings_.max_probes - static_cast<int>(history_.size())) / std::max(1, frozen_words);
    max_rounds_ = std::max(min_rounds_, std::min(max_rounds_, affordable));

    if (auto null = decoder_.permutation_null()) null_record_ = std::move(null);
    stability_ = leader_stability_record();

    Json event{{"event", "confirmation_frozen"}};
    for (const auto& [key, value] : frozen_design_->items()) event[key] = value;
    audit_.push_back(std::move(event));
    queue_round();
}

void FieldInferenceEngine::queue_round() {
    std::vector<std::string> words = finalists_;
    words.insert(words.end(), controls_.begin(), controls_.end());
    const auto order = confirmation_round_order(words, rng_, last_value_);
    for (const auto& word : order) queue_.push_back(word_probe("recognition", word));
    audit_.push_back(Json{{"event", "confirmation_round"}, {"round", round_ + 1}, {"order", order}});
}

std::vector<RankedWord> FieldInferenceEngine::observe(const Probe& probe, const ResponseEstimate& estimate) {
    const std::string channel = channel_for_kind(probe.kind);
    const double score = channel == LETTER_CHANNEL      ? estimate.letter_score
                         : channel == SEMANTIC_CHANNEL ? estimate.semantic_score
                                                       : estimate.recognition_score;
    const double quality = estimate.quality * (1.0 - estimate.uncertainty);
    if (!std::isfinite(score) || !std::isfinite(quality) || !(quality > 0.0)) {
        return record_trial(probe, Eigen::VectorXd(), 0.0, std::nullopt, "unusable_response_estimate");
    }
    return record_trial(probe, Eigen::VectorXd::Constant(1, score - 0.5), quality, std::nullopt, std::nullopt);
}

Json FieldInferenceEngine::observe_window(const Probe& probe, const ResponseWindow& window) {
    const auto encoded = encoder_.encode(window);
    if (!encoded) return ranking_json(record_trial(probe, Eigen::VectorXd(), 0.0, std::nullopt, "unusable_response_window"));
    const Eigen::VectorXd signal = Eigen::Map<const Eigen::VectorXd>(encoded->signal.data(), static_cast<Eigen::Index>(encoded->signal.size()));
    const Eigen::VectorXd nuisance =
        Eigen::Map<const Eigen::VectorXd>(encoded->nuisance.data(), static_cast<Eigen::Index>(encoded->nuisance.size()));
    return ranking_json(record_trial(probe, signal, encoded->quality, nuisance, std::nullopt));
}

std::vector<RankedWord> FieldInferenceEngine::record_trial(const Probe& probe, const Eigen::VectorXd& response, double quality,
                                                           const std::optional<Eigen::VectorXd>& nuisance,
                                                           std::optional<std::string> reason) {
    ++serial_;
    if (commitment_) throw Error("Prediction is locked");
    if (pending_ && !(*pending_ == probe)) {
        throw InvalidArgument("Response must correspond to the outstanding selected stimulus");
    }
    pending_.reset();

    const double entropy_before = decoder_.entropy();
    if (is_control_kind(probe.kind)) {
        reason = "control_excluded_from_evidence";
    } else if (!reason && !decoder_.observe(probe, response, quality, nuisance)) {
        reason = "response_rejected_by_decoder";
    }
    const bool accepted = !reason.has_value();
    const std::string phase = phase_;
    last_value_ = probe_value(probe);
    if (phase == "confirmation" && accepted) {
        rows_.push_back(FieldConfirmationRow{round_, last_value_, frozen_projection(response, nuisance, quality), quality});
    }

    history_.push_back(Json{{"index", history_.size() + 1},
                            {"probe", probe.to_json()},
                            {"quality", quality},
                            {"accepted", accepted},
                            {"excluded_reason", reason ? Json(*reason) : Json(nullptr)},
                            {"entropy", decoder_.entropy()},
                            {"entropy_before", entropy_before},
                            {"separation", decoder_.separation()},
                            {"stage", stage_},
                            {"phase", phase},
                            {"selection_ms", last_selection_ms_}});

    if (phase == "discovery" && accepted) {
        const double confidence = evaluate_confidence();
        confidence_history_.push_back(Json{{"trial", history_.size()}, {"confidence", confidence}});
        if (confidence >= target_confidence_) {
            if (settings_.confirmation) {
                begin_confirmation();
            } else {
                decided_ = true;
            }
        }
    }
    // The budget's freeze happens here rather than at the next selection: it computes the
    // permutation null, too slow for the moment a probe is awaited.
    if (freeze_due()) begin_confirmation();
    if (phase == "confirmation" && queue_.empty()) finish_round();
    return ranking(5);
}

void FieldInferenceEngine::finish_round() {
    ++round_;
    std::optional<Json> scored;
    if (round_ >= min_rounds_) {
        scored = score_confirmation();
        if ((*scored)["passed"].get<bool>()) {
            confirmation_result_ = scored;
            phase_ = "complete";
            return;
        }
    }
    const auto frozen_words = static_cast<int>(finalists_.size() + controls_.size());
    if (round_ < max_rounds_ && static_cast<int>(history_.size()) + frozen_words <= settings_.max_probes) {
        queue_round();
        return;
    }
    confirmation_result_ = scored ? *scored : score_confirmation();
    phase_ = "complete";
}

double FieldInferenceEngine::frozen_projection(const Eigen::VectorXd& response, const std::optional<Eigen::VectorXd>& nuisance,
                                               double quality) const {
    if (!frozen_direction_ || !frozen_preparation_) return 0.0;
    const Eigen::VectorXd prepared = frozen_preparation_->apply(response, nuisance, std::min(quality, 1.0));
    return prepared.size() == frozen_direction_->size() ? prepared.dot(*frozen_direction_) : 0.0;
}

FieldConfirmationRules FieldInferenceEngine::confirmation_rules() const {
    return FieldConfirmationRules{finalists_, controls_, min_rounds_, looks(), confirmation_alpha(), settings_.seed + 991};
}

Json FieldInferenceEngine::score_confirmation() const {
    if (!frozen_design_) return unreached_field_confirmation();
    return score_field_confirmation(rows_, round_, confirmation_rules());
}

void FieldInferenceEngine::update_confidence(const PermutationNull& null) {
    const Eigen::ArrayXd maxima = Eigen::Map<const Eigen::ArrayXd>(null.maxima.data(), static_cast<Eigen::Index>(null.maxima.size()));
    confidence_.update(decoder_.statistic(), null.p_value, std::nullopt, maxima);
}

double FieldInferenceEngine::evaluate_confidence(std::optional<int> permutations) {
    ++serial_;
    if (static_cast<int>(decoder_.trials()) < min_trials_) return 0.0;
    int count = permutations.value_or(permutations_);
    if (!permutations) {
        const auto quick = decoder_.permutation_null(kQuickPermutations);
        if (!quick) return 0.0;
        update_confidence(*quick);
        if (confidence_.confidence() < 0.75 * target_confidence_) return confidence_.confidence();
        count = permutations_;
    }
    auto full = decoder_.permutation_null(count);
    if (!full) return 0.0;
    update_confidence(*full);
    null_record_ = std::move(full);
    return confidence_.confidence();
}

Json FieldInferenceEngine::leader_stability_record() {
    const auto record = leader_stability(decoder_, settings_.stability_window);
    return record ? *record : Json(nullptr);
}

Json FieldInferenceEngine::commit() {
    if (commitment_) return *commitment_;
    ++serial_;
    if (pending_) throw Error("Cannot commit while a stimulus is awaiting its response");

    if (static_cast<int>(decoder_.trials()) >= min_trials_) evaluate_confidence(permutations_);
    const auto top = decoder_.ranking(10);
    if (!null_record_) null_record_ = decoder_.permutation_null();
    const Json confirmation = confirmation_result_ ? *confirmation_result_ : score_confirmation();
    const double reached = confidence_.confidence();
    const bool has_trials = decoder_.trials() > 0;
    std::optional<std::string> leader, top_word;
    if (has_trials) {
        leader = vocabulary_->words()[static_cast<std::size_t>(confidence_.leader())];
        top_word = top.front().word;
    }
    if (!stability_ || stability_->is_null()) stability_ = leader_stability_record();

    const FieldVerdict verdict = field_verdict(reached, target_confidence_, settings_.confirmation, confirmation, top_word, leader);
    const bool sufficient = verdict.failed.empty();

    stage_ = "COMPLETE";
    Json ranking_list = Json::array();
    for (const auto& entry : top) ranking_list.push_back(Json{{"word", entry.word}, {"score", entry.score}});
    Json result = Json::object();
    result["prediction"] = verdict.prediction ? Json(*verdict.prediction) : Json(nullptr);
    result["confidence_reached"] = reached;
    result["confidence_target"] = target_confidence_;
    result["confidence_detail"] = confidence_.report();
    result["confidence_history"] = confidence_history_;
    result["tentative_candidate"] = has_trials ? Json(top.front().word) : Json(nullptr);
    result["confidence"] = has_trials ? top.front().score : 0.0;
    result["ranking"] = ranking_list;
    result["separation_sigma"] = decoder_.separation();
    result["permutation"] = null_record_ ? null_record_->to_json() : Json(nullptr);
    result["leader_stability"] = *stability_;
    result["confirmation"] = confirmation;
    result["confirmation_design"] = frozen_design_ ? *frozen_design_ : Json(nullptr);
    result["checks"] = verdict.checks;
    result["failed_checks"] = verdict.failed;
    result["evidence_sufficient"] = sufficient;
    result["status"] = field_status_text(sufficient, reached, target_confidence_, verdict.failed);
    result["entropy"] = decoder_.entropy();
    result["trials"] = history_.size();
    result["history"] = history_;
    result["decision_audit"] = audit_;
    result["field"] = channel_report(decoder_);
    const auto zone = hot_zone(decoder_);
    result["hot_zone"] = zone ? *zone : Json(nullptr);
    result["letter_profile"] = letter_profile(decoder_);
    result["encoder"] = encoder_.report();
    result["requires_calibration"] = false;
    result["confidence_calibrated"] = false;
    result["vocabulary_version"] = vocabulary_->version();
    result["strategy"] = kStrategyName;
    result["prior"] = settings_.prior;
    result["evidence_model"] = field_version(settings_.preparation);
    result["seed"] = settings_.seed;
    result["stage"] = "COMPLETE";
    commitment_ = std::move(result);
    return *commitment_;
}

}  // namespace tavrin
