/*
 * Runs a word search that gathers weighted evidence, then tests a frozen set of leading words and
 * controls in fresh rounds before it commits to a prediction. The phase moves one way, from
 * discovery to verification to complete. In each turn select_next_probe or present sets the
 * pending probe and observe clears it; a call out of that order throws. observe rebuilds the
 * posterior from the summed evidence and, during verification, also keeps the rows that
 * score_confirmation judges on their own. commit combines that verdict with the diagnostics and
 * locks the result.
 */
#include "inference/verified_inference_engine.hpp"

#include "contracts/probe_kinds.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "semantics/vocabulary.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tavrin {

namespace {

// This gate applies to the raw quality of an estimate, kValidQuality to the quality left after the
// discount for uncertainty. Quality 0.6 with uncertainty 0.7 passes the first but leaves 0.18, so
// its evidence is added while the trial is not counted as valid.
constexpr double kVerifiedMinimumQuality = 0.6;
constexpr double kValidQuality = 0.2;
constexpr const char* kNeutralText = "\xc2\xb7";  // a middle dot

constexpr const char* kConfirmationRationale = "Fresh, balanced test of frozen finalists and matched alternatives";
constexpr const char* kControlRationale = "Neutral acquisition control; excluded from word evidence";
constexpr const char* kRepeatRationale = "Delayed repeat tests whether an earlier informative response replicates";
constexpr const char* kDiscoveryRationale =
    "Highest useful information across enabled channels, with spacing and family-diversity penalties";

// With no map given, all three channels are enabled at 0.75. A given map yields only the channels
// it lists, with 0.65 for a missing sensitivity or specificity.
std::map<std::string, ChannelProfile> verified_profiles(const std::optional<std::map<std::string, ChannelProfile>>& given) {
    std::map<std::string, ChannelProfile> profiles;
    if (!given) {
        for (const char* channel : {LETTER_CHANNEL, SEMANTIC_CHANNEL, RECOGNITION_CHANNEL}) profiles[channel] = {true, 0.75, 0.75};
        return profiles;
    }
    for (const auto& [channel, profile] : *given) {
        profiles[channel] = {profile.enabled, profile.sensitivity.value_or(0.65), profile.specificity.value_or(0.65)};
    }
    return profiles;
}

// Taking out the largest value first keeps the sum from underflowing. For -1000 and -1001 the
// plain exponentials would both be 0; here they are 1 and 0.368, and the result is about -999.69.
double log_sum_exp(const Eigen::ArrayXd& values) {
    const double top = values.maxCoeff();
    return top + std::log((values - top).exp().sum());
}

Eigen::Index first_max(const Eigen::ArrayXd& values) {
    Eigen::Index at = 0;
    values.maxCoeff(&at);
    return at;
}

std::string stage_for_channel(const std::string& channel) {
    if (channel == LETTER_CHANNEL) return "ORTHOGRAPHIC_SEARCH";
    if (channel == SEMANTIC_CHANNEL) return "SEMANTIC_SEARCH";
    return "RECOGNITION_SAMPLING";
}

// Keeps only the base part of the settings. The default profiles are placeholders that the
// constructor body replaces through set_channel_profiles.
EngineSettings base_settings(const VerifiedEngineSettings& settings) {
    EngineSettings base = settings;
    base.channel_profiles = default_profiles();
    base.strategy = "adaptive";  // fixed, never consulted
    base.strategy_object = nullptr;
    return base;
}

}  // namespace

VerifiedInferenceEngine::VerifiedInferenceEngine(std::shared_ptr<const Vocabulary> vocabulary, VerifiedEngineSettings settings)
    : InferenceEngine(std::move(vocabulary), base_settings(settings)) {
    if (settings.finalist_count < 1) throw Error("Finalist count must be at least 1");
    auto profiles = verified_profiles(settings.planning_profiles);
    // The list is taken before the disabled entries are added, so evidence arrays and diagnostic
    // views exist just for the channels that were asked for.
    for (const auto& [channel, profile] : profiles) profiled_channels_.push_back(channel);
    // A channel not given stays disabled, as in the plain engine; the explicit entries say so here.
    for (const char* channel : {LETTER_CHANNEL, SEMANTIC_CHANNEL, RECOGNITION_CHANNEL}) {
        profiles.try_emplace(channel, ChannelProfile{false, std::nullopt, std::nullopt});
    }
    set_channel_profiles(std::move(profiles));

    const int n = static_cast<int>(candidate_count());
    // With 10 candidates and a finalist count of 4 this gives 4 finalists and 2 controls. With 3
    // candidates it gives 2 finalists and 1 control, which leaves a word over for comparison.
    finalist_slots_ = std::min(settings.finalist_count, std::max(2, n - 2));
    control_slots_ = std::min(2, n - finalist_slots_);
    design_.rounds_required = std::max(3, settings.finalist_repetitions);
    search_log_likelihood_ = Eigen::ArrayXd::Zero(n);
    // apply_evidence adds to these arrays in place, so each must have one entry per candidate
    // before the first response. exclusion turns away channels that are not enabled, so they need
    // no array.
    for (const auto& channel : profiled_channels_) {
        channel_log_evidence_[channel] = Eigen::ArrayXd::Zero(n);
        channel_counts_[channel] = 0;
    }
}

// Lowers the gain of probes already observed: after three observations the divisor is sqrt(4), so
// the gain counts half.
Eigen::VectorXd VerifiedInferenceEngine::selection_utility(const std::vector<Probe>& pool) {
    Eigen::VectorXd utility = information_gains(pool);
    for (std::size_t i = 0; i < pool.size(); ++i) {
        utility(static_cast<Eigen::Index>(i)) /= std::sqrt(1.0 + observation_count(pool[i].key()));
    }
    return utility;
}

// Gives an empty string before the first trial, when there is no probe to avoid repeating.
std::string VerifiedInferenceEngine::last_probe_value() const {
    if (history().empty()) return {};
    return probe_value(Probe::from_json(history().back()["probe"]));
}

std::unique_ptr<InferenceEngine> VerifiedInferenceEngine::copy_for_preparation() const {
    return std::unique_ptr<InferenceEngine>(new VerifiedInferenceEngine(*this));
}

// Moves the whole engine state, so the pending probe, the verification queue and the audit entries
// made by the copy's selection arrive together. The cast relies on the argument coming from
// copy_for_preparation.
void VerifiedInferenceEngine::adopt_prepared(InferenceEngine&& prepared) {
    *this = std::move(static_cast<VerifiedInferenceEngine&>(prepared));
}

// Sets the pending probe and nothing else here: no phase change, audit entry or queue step goes
// with it.
void VerifiedInferenceEngine::present(const Probe& probe) {
    discard_preparation();
    if (committed() || should_stop()) throw Error("Search finished; prediction must be committed");
    if (pending_) throw Error("A presented probe must be observed before selecting another");
    pending_ = probe;
}

Probe VerifiedInferenceEngine::select_next_probe() {
    // A copy that ran this method ahead has already made its checks, chosen its probe and written
    // its audit entries, so none of that is done again.
    if (std::optional<Probe> prepared = take_prepared()) return std::move(*prepared);
    if (committed() || should_stop()) throw Error("Search finished; prediction must be committed");
    if (pending_) throw Error("A presented probe must be observed before selecting another");
    const std::int64_t started = monotonic_ns();
    const int trials = static_cast<int>(trial_count());
    const int remaining = max_probes() - trials;
    // Verification begins when the trials left are down to its budget, or earlier once the leader
    // holds 0.85 after 16 valid trials. It must begin before choose, which reads the phase.
    // Without the recognition channel it does not begin at all, and commit then reports that
    // confirmation was not reached.
    const bool concentrated = ranking(1).front().score >= 0.85 && valid_count_ >= 16;
    if (phase_ == "discovery" && enabled(RECOGNITION_CHANNEL) && (remaining <= verification_budget() || concentrated)) {
        begin_verification();
    }
    Choice choice = choose();
    set_stage(choice.purpose);
    const double gain = expected_information_gain(choice.probe);
    note_selection(gain, static_cast<double>(monotonic_ns() - started) / 1e6);
    pending_ = choice.probe;
    // The trial number is one more than the trials stored, because the trial itself is appended
    // only when its response is observed.
    audit_.push_back(Json{{"event", "probe_selected"},
                          {"trial", trials + 1},
                          {"probe", choice.probe.to_json()},
                          {"phase", phase_},
                          {"purpose", choice.purpose},
                          {"rationale", choice.rationale},
                          {"expected_information_gain", gain}});
    return choice.probe;
}

VerifiedInferenceEngine::Choice VerifiedInferenceEngine::choose() {
    const auto trials = static_cast<int>(trial_count());
    // Verification comes before the control and repeat checks, so neither interrupts a round. The
    // queue is not empty here: the pending check allows one pop per response, and
    // record_verification_row refills the queue or ends the phase when it runs out.
    if (phase_ == "verification") {
        Probe probe = verification_queue_.front();
        verification_queue_.pop_front();
        return {std::move(probe), "INDEPENDENT_CONFIRMATION", kConfirmationRationale};
    }
    if (trials >= 1 && trials % kControlInterval == 0) {
        return {Probe{"neutral", kNeutralText, kNeutralText, std::nullopt, std::nullopt}, "QUALITY_CONTROL", kControlRationale};
    }
    // More than six trials means at least seven records, so repeat_candidate has three or more
    // that are old enough to consider. If none qualifies, the turn falls through to discovery.
    if (trials > 6 && trials % kControlInterval == 5) {
        if (auto repeat = repeat_candidate()) return {std::move(*repeat), "REPEATABILITY_CHECK", kRepeatRationale};
    }
    Probe probe = discovery_probe();
    return {probe, stage_for_channel(channel_of(probe)), kDiscoveryRationale};
}

std::optional<Probe> VerifiedInferenceEngine::repeat_candidate() const {
    const auto& records = history();
    std::optional<Probe> chosen;
    double best_value = -1.0;
    // The last four trials are left out so that a repeat is delayed: with 7 records only the first
    // 3 are considered.
    for (std::size_t i = 0; i + 4 < records.size(); ++i) {
        const Json& record = records[i];
        if (record["evidence_weight"].get<double>() <= 0.05) continue;
        Probe probe = Probe::from_json(record["probe"]);
        if (probe.kind == "neutral") continue;
        // Ranks by stored gain, shared out over the observations of the probe: a gain of 0.3
        // observed twice counts 0.1. The strict comparison below keeps the earliest of equal
        // values.
        const double value = record["expected_information_gain"].get<double>() / (1.0 + observation_count(probe.key()));
        if (value > best_value) {
            best_value = value;
            chosen = std::move(probe);
        }
    }
    return chosen;
}

Probe VerifiedInferenceEngine::discovery_probe() {
    std::vector<Probe> pool;
    if (enabled(LETTER_CHANNEL)) pool = orthographic_pool(*this);
    if (enabled(SEMANTIC_CHANNEL)) {
        for (auto& probe : semantic_pool(*this, 32)) {
            if (probe.kind == "category" || probe.kind == "semantic") pool.push_back(std::move(probe));
        }
    }
    if (enabled(RECOGNITION_CHANNEL)) {
        for (const auto index : top_indices(8)) pool.push_back(word_probe("recognition", word_at(index)));
    }
    if (pool.empty()) throw Error("No calibrated response channel is available");

    const Eigen::VectorXd gains = information_gains(pool);
    // Channels and values of the last trials, for the spacing penalties.
    std::map<std::string, int> recent_channels;
    std::vector<std::string> recent_values;
    const auto& records = history();
    // Looks at the last eight trials for channels and the last three for values. The size test
    // keeps the unsigned subtraction from wrapping when there are fewer than eight records.
    for (std::size_t i = records.size() > 8 ? records.size() - 8 : 0; i < records.size(); ++i) {
        const Probe probe = Probe::from_json(records[i]["probe"]);
        ++recent_channels[channel_for_kind(probe.kind)];
        if (i + 3 >= records.size()) recent_values.push_back(probe_value(probe));
    }
    Eigen::VectorXd utility(gains.size());
    for (std::size_t i = 0; i < pool.size(); ++i) {
        const auto at = static_cast<Eigen::Index>(i);
        const auto same_channel = recent_channels.find(channel_of(pool[i]));
        const int crowding = same_channel == recent_channels.end() ? 0 : same_channel->second;
        const bool just_seen = std::find(recent_values.begin(), recent_values.end(), probe_value(pool[i])) != recent_values.end();
        // A gain of 0.4 for a probe observed 3 times, with 5 recent trials on its channel, gives
        // 0.4 / 2 / 1.6 = 0.125. If its value was among the last three shown, that falls to about
        // 0.019.
        utility(at) = gains(at) / std::sqrt(1.0 + observation_count(pool[i].key())) / (1.0 + 0.12 * crowding) * (just_seen ? 0.15 : 1.0);
    }

    std::vector<std::size_t> order(pool.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Equal utilities keep pool order, so letter probes come before semantic ones and those before
    // recognition words. Runs repeat the same choice for the same state.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return utility(static_cast<Eigen::Index>(a)) > utility(static_cast<Eigen::Index>(b));
    });
    Json alternatives = Json::array();
    for (std::size_t k = 0; k < std::min<std::size_t>(8, order.size()); ++k) {
        const auto at = static_cast<Eigen::Index>(order[k]);
        alternatives.push_back(Json{{"probe", pool[order[k]].to_json()}, {"information_gain", gains(at)}, {"utility", utility(at)}});
    }
    audit_.push_back(Json{{"event", "options_weighed"}, {"trial", trial_count() + 1}, {"alternatives", alternatives}});
    return pool[order.front()];
}

// Runs once, since the phase leaves discovery here and does not return, so the design starts
// empty. From now on finalists and controls stay fixed even if the ranking changes, which keeps
// the rows of different rounds comparable.
void VerifiedInferenceEngine::begin_verification() {
    phase_ = "verification";
    for (const auto index : top_indices(static_cast<std::size_t>(finalist_slots_))) design_.finalists.push_back(word_at(index));
    // Asks for nearly all candidates as controls because matches that are already finalists are
    // dropped. If too few are left, the design simply has fewer controls than slots.
    for (const auto& word : vocabulary().matched_controls(design_.finalists.front(), candidate_count() - 1, true)) {
        if (static_cast<int>(design_.controls.size()) >= control_slots_) break;
        if (std::find(design_.finalists.begin(), design_.finalists.end(), word) == design_.finalists.end()) {
            design_.controls.push_back(word);
        }
    }
    Json design = Json::object();
    design["finalists"] = design_.finalists;
    design["controls"] = design_.controls;
    design["discovery_ranking"] = ranking_json(ranking(10));
    design["start_trial"] = trial_count();
    design["rounds_required"] = design_.rounds_required;
    design["selection"] = "frozen before fresh confirmation responses";
    frozen_design_ = design;
    Json record = Json{{"event", "verification_frozen"}};
    record.update(design);
    audit_.push_back(std::move(record));
    queue_round();
}

void VerifiedInferenceEngine::queue_round() {
    std::vector<std::string> order = design_.finalists;
    order.insert(order.end(), design_.controls.begin(), design_.controls.end());
    // Each round shows every frozen word once in a new order, drawn from the engine's own
    // generator.
    rng().shuffle(order);
    // The first word of a round must not repeat the probe just shown.
    if (order.size() > 1 && order.front() == last_probe_value()) std::rotate(order.begin(), order.begin() + 1, order.end());
    for (const auto& word : order) verification_queue_.push_back(word_probe("finalist", word));
    audit_.push_back(Json{{"event", "verification_round"}, {"round", verification_round_ + 1}, {"order", order}});
}

double VerifiedInferenceEngine::channel_score(const std::string& channel, const ResponseEstimate& estimate) const {
    if (channel == LETTER_CHANNEL) return estimate.letter_score;
    if (channel == SEMANTIC_CHANNEL) return estimate.semantic_score;
    return estimate.recognition_score;
}

std::optional<std::string> VerifiedInferenceEngine::exclusion(const Probe& probe, const std::string& channel, double score,
                                                              const ResponseEstimate& estimate) const {
    auto unit = [](double x) { return std::isfinite(x) && x >= 0.0 && x <= 1.0; };
    // The range test must come first: a NaN quality would slip through the later less-than
    // comparison. The first reason found is the one recorded, so a control of poor quality is
    // stored as low_quality.
    if (!unit(score) || !unit(estimate.quality) || !unit(estimate.uncertainty)) return "invalid_response";
    if (!estimate.calibrated || !enabled(channel)) return "unavailable_response_channel";
    if (estimate.quality < kVerifiedMinimumQuality) return "low_quality";
    if (is_control_kind(probe.kind)) return "control_excluded_from_posterior";
    return std::nullopt;
}

// Adds one response to the joint and the channel evidence and returns its weight through the last
// argument. Quality 0.8 at temperature 1, with 2 earlier observations, weighs 0.8 / sqrt(2) =
// 0.566. A score of 0.8 then adds 0.566 * ln 1.6 = 0.27 to a member and 0.566 * ln 0.4 = -0.52 to
// a non-member.
void VerifiedInferenceEngine::apply_evidence(const Probe& probe, const std::string& channel, double score, double quality,
                                             const ResponseEstimate& estimate, double& weight) {
    const Relation relation = relationship(probe);
    weight = settings().temperature * quality / std::sqrt(1.0 + 0.5 * observation_count(probe.key()));
    const Eigen::ArrayXd r = relation->cast<double>().array();
    // A relation of 0.5 gives exactly 0: a member gains ln(2s), a non-member ln(2(1 - s)).
    const Eigen::ArrayXd increments = weight * (2.0 * (r * score + (1.0 - r) * (1.0 - score))).max(1e-12).log();
    search_log_likelihood_ += increments;
    channel_log_evidence_[channel] += increments;
    if (quality >= kValidQuality) ++channel_counts_[channel];

    // The posterior is rebuilt from the prior and all summed evidence, not from the previous
    // posterior. The floor keeps the logarithm finite for a prior of zero.
    Eigen::ArrayXd log_posterior = initial_prior().array().max(1e-300).log() + search_log_likelihood_;
    log_posterior -= log_sum_exp(log_posterior);
    set_posterior(log_posterior.exp().matrix());

    if (quality >= kValidQuality) ++valid_count_;
    quality_sum_ += estimate.quality;
    evidence_weight_ += weight;
}

std::vector<RankedWord> VerifiedInferenceEngine::observe(const Probe& probe, const ResponseEstimate& estimate) {
    if (committed()) throw Error("Prediction is locked");
    if (!pending_ || !(*pending_ == probe)) throw Error("Response must correspond to the outstanding selected stimulus");
    // Clearing the probe at once means the same response cannot be counted twice. An excluded
    // response also uses up its turn.
    pending_.reset();

    const std::string channel = channel_for_kind(probe.kind);
    double score = channel_score(channel, estimate);
    const double entropy_before = entropy();
    const std::optional<std::string> reason = exclusion(probe, channel, score, estimate);
    double quality = 0.0;
    double weight = 0.0;
    const std::string key = probe.key();
    if (!reason) {
        quality = estimate.quality * (1.0 - estimate.uncertainty);
        score = std::clamp(score, 0.01, 0.99);
        apply_evidence(probe, channel, score, quality, estimate, weight);
        if (phase_ == "discovery") {
            if (const auto it = recent_scores_.find(key); it != recent_scores_.end()) {
                const double previous = it->second;
                // A repeat disagrees when the scores lie on opposite sides of 0.5 and more than
                // 0.5 apart: 0.8 then 0.25 counts, 0.7 then 0.3 does not.
                repeat_disagreements_.push_back((previous - 0.5) * (score - 0.5) < 0.0 && std::abs(previous - score) > 0.5);
            }
        }
        // Stored after the comparison, or a score would be compared with itself. Excluded
        // responses do not get here, so a repeat is held against the last usable score.
        recent_scores_[key] = score;
    }
    Json record = trial_record(probe, estimate, entropy_before, weight, reason);
    record["phase"] = phase_;
    append_trial(std::move(record), key);
    // Must follow append_trial: it may queue the next round, which reads the last probe from the
    // history. It may also end the phase, which the record above has to show as it was during the
    // trial.
    if (phase_ == "verification") record_verification_row(probe, score, quality);
    return ranking(5);
}

void VerifiedInferenceEngine::record_verification_row(const Probe& probe, double score, double quality) {
    // An excluded response arrives with quality 0 and is stored as invalid. Its round then stays
    // incomplete, and since no round is added to make up for it, the confirmation cannot pass.
    verification_rows_.push_back({verification_round_, probe_value(probe), std::isfinite(score) ? score : 0.5, quality,
                                  quality >= kValidQuality});
    if (!verification_queue_.empty()) return;
    ++verification_round_;
    if (verification_round_ < design_.rounds_required) {
        queue_round();
        return;
    }
    verification_result_ = score_confirmation(design_, verification_rows_, settings().temperature);
    phase_ = "complete";
}

bool VerifiedInferenceEngine::should_stop() {
    return committed() || phase_ == "complete" || static_cast<int>(trial_count()) >= max_probes();
}

Json VerifiedInferenceEngine::diagnostics() const {
    const auto leader = static_cast<Eigen::Index>(top_indices(1).front());
    Json views = Json::object();
    for (const auto& channel : profiled_channels_) {
        const Eigen::ArrayXd& evidence = channel_log_evidence_.at(channel);
        const Eigen::ArrayXd normalised = evidence - log_sum_exp(evidence);
        // The leader is left out, so the support is positive when this channel alone also favours
        // the leader, and negative by the size of the gap when it prefers another word. A channel
        // without evidence gives 0.
        double strongest_other = -std::numeric_limits<double>::infinity();
        for (Eigen::Index i = 0; i < normalised.size(); ++i) {
            if (i != leader) strongest_other = std::max(strongest_other, normalised(i));
        }
        views[channel] = Json{{"valid_trials", channel_counts_.at(channel)},
                              {"leader", word_at(static_cast<std::size_t>(first_max(normalised)))},
                              {"support_for_joint_leader", normalised(leader) - strongest_other}};
    }
    // Halving does not change which word leads. The first check therefore finds the leader without
    // any prior, and the second, where the log frequency is halved too, finds the leader under a
    // prior proportional to frequency. The frequencies must be in candidate order, one per
    // candidate.
    const Eigen::ArrayXd conservative = 0.5 * search_log_likelihood_;
    const auto& frequencies = vocabulary().frequencies();
    const Eigen::ArrayXd frequency_scores =
        conservative + 0.5 * Eigen::Map<const Eigen::ArrayXd>(frequencies.data(), conservative.size()).max(1e-12).log();
    const std::string& leader_word = word_at(static_cast<std::size_t>(leader));
    const std::string& conservative_leader = word_at(static_cast<std::size_t>(first_max(conservative)));
    const std::string& frequency_leader = word_at(static_cast<std::size_t>(first_max(frequency_scores)));
    const auto disagreements = std::count(repeat_disagreements_.begin(), repeat_disagreements_.end(), true);

    Json result = Json::object();
    result["views"] = views;
    result["conservative_leader"] = conservative_leader;
    result["frequency_prior_leader"] = frequency_leader;
    result["prior_robust"] = leader_word == conservative_leader && leader_word == frequency_leader;
    result["repeat_disagreements"] = disagreements;
    result["repeat_checks"] = repeat_disagreements_.size();
    return result;
}

Json VerifiedInferenceEngine::commit() {
    if (committed()) return *commitment();
    if (pending_) throw Error("Cannot commit while a stimulus is awaiting its response");
    const auto top = ranking(10);
    // Uses the stored verdict if all rounds were run. If the trial limit cut verification short,
    // the rows so far are scored, but too few complete rounds means they cannot pass.
    const Json verification = verification_result_ ? *verification_result_
                              : frozen_design_    ? score_confirmation(design_, verification_rows_, settings().temperature)
                                                  : unreached_confirmation();
    const Json diagnosis = diagnostics();
    // Without repeat checks the rate is 0, so their absence does not block a prediction. One
    // disagreement in two checks gives 0.5 and blocks it; one in three gives 0.33 and does not.
    const double disagreement_rate =
        diagnosis["repeat_disagreements"].get<double>() / std::max(1.0, diagnosis["repeat_checks"].get<double>());
    bool strong_opposition = false;
    for (const auto& [channel, view] : diagnosis["views"].items()) {
        // A channel opposes the leader strongly when, after at least 4 valid trials, its own
        // evidence favours another word by more than ln 20, a factor of 20.
        strong_opposition |= view["valid_trials"].get<int>() >= 4 && view["support_for_joint_leader"].get<double>() < -kConfirmationMargin;
    }
    // Every condition must hold, and the confirmed winner must also be the posterior leader. If
    // one fails, the prediction is null and the leader appears only as the tentative candidate.
    const bool sufficient = verification["passed"].get<bool>() && verification.value("winner", Json()) == top[0].word &&
                            top[0].score >= settings().confidence_threshold && diagnosis["prior_robust"].get<bool>() &&
                            !strong_opposition && disagreement_rate <= 0.4;

    set_stage("COMPLETE");
    Json result = Json::object();
    result["prediction"] = sufficient ? Json(top[0].word) : Json(nullptr);
    result["tentative_candidate"] = top[0].word;
    result["confidence"] = top[0].score;
    result["ranking"] = ranking_json(top);
    result["entropy"] = entropy();
    result["trials"] = trial_count();
    result["evidence_sufficient"] = sufficient;
    result["status"] = sufficient ? "Word supported by discovery and repeated confirmation"
                                  : "Inconclusive \xc2\xb7 No word passed all evidence checks";
    result["verification"] = verification;
    result["verification_design"] = frozen_design_ ? *frozen_design_ : Json(nullptr);
    result["diagnostics"] = diagnosis;
    result["history"] = history();
    result["decision_audit"] = audit_;
    result["vocabulary_version"] = vocabulary().version();
    result["strategy"] = "verified";
    result["prior"] = settings().prior;
    result["evidence_model"] = kEvidenceModel;
    result["confidence_calibrated"] = false;
    result["seed"] = settings().seed;
    result["stage"] = "COMPLETE";
    // Locked last, when the result is complete; later calls return this stored decision and
    // observe refuses further responses.
    lock_result(result);
    return result;
}

}  // namespace tavrin
