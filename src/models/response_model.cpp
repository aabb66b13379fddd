/*
 * Turns a response window into calibrated channel scores, and a manifest into planning profiles.
 * estimate runs each eligible channel through score_channel, where channel_input builds the
 * features, raw_score and the logistic calibrator give a probability, and the calibration class
 * balance is divided out. A channel that cannot be scored is left out, whereas the constructor and
 * load reject a malformed model. The neutral model shares the profile code but passes no channels.
 * save and load mirror each other key by key.
 */
#include "models/response_model.hpp"

#include "contracts/probe_kinds.hpp"
#include "core/error.hpp"
#include "ml/logistic_regression.hpp"
#include "ml/registry.hpp"
#include "ml/state_io.hpp"
#include "models/mixed_response_ensemble.hpp"
#include "models/raw_score.hpp"
#include "models/resample_series.hpp"
#include "models/response_model_registry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace tavrin {

namespace {

constexpr const char* kProfileSource = "held-out participant response performance, smoothed";

bool is_input_kind(const std::string& input) {
    return input == VECTOR_INPUT || input == TEMPORAL_INPUT || input == MULTIVIEW_INPUT;
}

// [tn, fp, fn, tp] of the channel's held-out confusion matrix, zeros when absent or malformed.
std::array<double, 4> held_out_confusion(const Json& manifest, const std::string& channel) {
    std::array<double, 4> counts{0.0, 0.0, 0.0, 0.0};
    const Json* node = &manifest;
    // Walks down one key at a time and gives up with zeros at the first missing level, so
    // manifests without metrics need no special case.
    for (const char* key : {"metrics", channel.c_str(), "held_out", "confusion_matrix"}) {
        if (!node->is_object()) return counts;
        const auto found = node->find(key);
        if (found == node->end()) return counts;
        node = &*found;
    }
    const Json& matrix = *node;
    if (!matrix.is_array() || matrix.size() != 2) return counts;
    // Cells are gathered in a separate array, so a bad cell found late still returns all zeros
    // rather than a half-filled matrix.
    std::array<double, 4> read{};
    for (std::size_t r = 0; r < 2; ++r) {
        if (!matrix[r].is_array() || matrix[r].size() != 2) return counts;
        for (std::size_t c = 0; c < 2; ++c) {
            const Json& cell = matrix[r][c];
            if (!cell.is_number() || !std::isfinite(cell.get<double>()) || cell.get<double>() < 0.0) return counts;
            read[r * 2 + c] = cell.get<double>();
        }
    }
    return read;
}

// A missing or malformed list counts as not containing the value, so a caller that asks for a
// version gets a disabled channel when the manifest does not list any.
bool manifest_lists(const Json& manifest, const char* key, const std::string& value) {
    if (!manifest.is_object()) return false;
    const auto list = manifest.find(key);
    if (list == manifest.end() || !list->is_array()) return false;
    return std::any_of(list->begin(), list->end(),
                       [&](const Json& item) { return item.is_string() && item.get<std::string>() == value; });
}

PlanningProfiles profiles_from(const Json& manifest, const std::map<std::string, ChannelRecord>& channels,
                               const std::optional<std::string>& embedding_version,
                               const std::optional<std::string>& protocol_version) {
    PlanningProfiles profiles;
    // Iterates over the known channels rather than the model's own, so the result has an entry for
    // each of them even when no record exists.
    for (const auto& name : RESPONSE_CHANNELS) {
        const auto [tn, fp, fn, tp] = held_out_confusion(manifest, name);
        const auto record = channels.find(name);
        bool enabled = record != channels.end() && record->second.eligible;
        // A version that is not given skips its check. The embedding version matters only for the
        // semantic channel, the protocol version for all of them.
        if (protocol_version && !manifest_lists(manifest, "protocol_versions", *protocol_version)) enabled = false;
        if (name == "semantic" && embedding_version &&
            !manifest_lists(manifest, "embedding_versions", *embedding_version)) {
            enabled = false;
        }
        // Adding 1 to the hits and 2 to the total keeps rates away from 0 and 1. With tp = 8 and
        // fn = 2 the sensitivity is 9 / 12 = 0.75, and with no held-out counts both rates are 0.5.
        profiles[name] = PlanningProfile{enabled, (tp + 1.0) / (tp + fn + 2.0), (tn + 1.0) / (tn + fp + 2.0),
                                         kProfileSource};
    }
    return profiles;
}

ml::Vector to_double(const std::vector<float>& values) {
    return Eigen::Map<const Eigen::VectorXf>(values.data(), static_cast<Eigen::Index>(values.size())).cast<double>();
}

// Divides by n rather than n - 1, so a single value has a spread of 0. The empty case returns
// early because a mean of nothing is undefined.
double population_std(const ml::Vector& values) {
    if (values.size() == 0) return 0.0;
    const double mean = values.mean();
    return std::sqrt((values.array() - mean).square().mean());
}

}  // namespace

Json PlanningProfile::to_json() const {
    Json out = Json::object();
    out["enabled"] = enabled;
    out["sensitivity"] = sensitivity;
    out["specificity"] = specificity;
    out["source"] = source;
    return out;
}

// The vector kind returns before the series is touched, so a window with an unusable series can
// still feed vector channels. The other kinds resample first and may throw from there.
ml::Vector channel_input(const ResponseWindow& window, std::string_view input) {
    if (input == VECTOR_INPUT) return to_double(window.vector);
    const Eigen::VectorXd temporal = resample_series(window.series, TEMPORAL_STEPS, std::span<const double>(window.times));
    if (input == TEMPORAL_INPUT) return temporal;
    if (input != MULTIVIEW_INPUT) throw InvalidArgument("Unknown response model input kind.");
    ml::Vector both(static_cast<Eigen::Index>(window.vector.size()) + temporal.size());
    // Estimators read features by position, so the vector must stay in front of the flattened
    // series for stored models to remain valid.
    both << to_double(window.vector), temporal;
    return both;
}

std::vector<std::string> ResponseModelBase::seen_sessions() const {
    std::vector<std::string> sessions;
    const Json& data = manifest();
    if (!data.is_object()) return sessions;
    const auto trial_ids = data.find("trial_ids");
    if (trial_ids == data.end() || !trial_ids->is_array()) return sessions;
    for (const Json& pair : *trial_ids) {
        // Takes the first element of each entry as the session and skips malformed entries instead
        // of failing.
        if (pair.is_array() && !pair.empty() && pair[0].is_string()) sessions.push_back(pair[0].get<std::string>());
    }
    // unique removes only adjacent repeats, so the sort has to come first.
    std::sort(sessions.begin(), sessions.end());
    sessions.erase(std::unique(sessions.begin(), sessions.end()), sessions.end());
    return sessions;
}

NeutralResponseModel::NeutralResponseModel() {
    manifest_ = Json::object();
    manifest_["status"] = "unavailable";
    manifest_["reason"] = "No validated participant response model.";
}

PlanningProfiles NeutralResponseModel::planning_profiles(const std::optional<std::string>& embedding_version,
                                                         const std::optional<std::string>& protocol_version) const {
    // With no channels and no metrics in the manifest, each profile comes out disabled with both
    // rates at 0.5.
    return profiles_from(manifest_, {}, embedding_version, protocol_version);
}

ResponseModel::ResponseModel(std::map<std::string, ChannelRecord> channels, Json manifest)
    : channels_(std::move(channels)), manifest_(std::move(manifest)) {
    // Checks the members, not the parameters, since those have already been moved from.
    if (!manifest_.is_object() || !manifest_.contains("model_id") || !manifest_["model_id"].is_string()) {
        throw InvalidArgument("A response model's manifest must name its model id.");
    }
    model_id_ = manifest_["model_id"].get<std::string>();
    for (const auto& [name, record] : channels_) {
        if (std::find(RESPONSE_CHANNELS.begin(), RESPONSE_CHANNELS.end(), name) == RESPONSE_CHANNELS.end()) {
            throw InvalidArgument("Unknown response channel: " + name);
        }
        if (!record.estimator || !record.calibrator) {
            throw InvalidArgument("A response channel needs a fitted estimator and calibrator.");
        }
        if (!is_input_kind(record.input)) throw InvalidArgument("Unknown response model input kind.");
        // Written as a negated range so that NaN is rejected too. score_channel divides by this
        // value, and a prevalence of 1 would force all odds to 0.
        if (!(record.calibration_prevalence > 0.0 && record.calibration_prevalence < 1.0)) {
            throw InvalidArgument("Calibration prevalence must lie strictly between 0 and 1.");
        }
    }
}

PlanningProfiles ResponseModel::planning_profiles(const std::optional<std::string>& embedding_version,
                                                  const std::optional<std::string>& protocol_version) const {
    return profiles_from(manifest_, channels_, embedding_version, protocol_version);
}

std::optional<ResponseModel::ChannelScore> ResponseModel::score_channel(const ResponseWindow& window,
                                                                        const ChannelRecord& record) const {
    // The four standard exception types caught below, with types derived from them, become no
    // score for this channel. Anything else leaves score_channel and estimate.
    try {
        const ml::Vector input = channel_input(window, record.input);
        // The size must match what the estimator was fitted on before any matrix work. The empty
        // case is refused separately because a stored dimension of 0 is allowed.
        if (input.size() != record.input_dimension || input.size() == 0) return std::nullopt;
        const auto finite = input.array().isFinite().count();
        // Some missing values are tolerated and passed on to the estimator. Only the share of
        // finite entries is tested here.
        if (static_cast<double>(finite) < MIN_FINITE_SHARE * static_cast<double>(input.size())) return std::nullopt;
        const ml::Matrix row = input.transpose();

        const double raw = raw_score(*record.estimator, row)(0);
        if (!std::isfinite(raw)) return std::nullopt;
        // The calibrator is a model of one feature, the raw score, so it gets a 1 by 1 matrix and
        // column 1 of its answer is the positive class.
        const double p = record.calibrator->predict_proba(ml::Matrix::Constant(1, 1, raw))(0, 1);
        // Remove the calibration session's class balance, so 0.5 means "no evidence either way".
        const double prevalence = record.calibration_prevalence;
        // Dividing the odds by the prior odds cancels the class balance. With prevalence 0.6, p =
        // 0.6 gives 1.5 * 0.4 / 0.6 = 1 and a score of 0.5, while p = 0.8 gives odds of 2.67 and a
        // score of about 0.73. The clamps keep the division finite at p = 0 or 1.
        const double odds = std::clamp(p, 1e-06, 0.999999) / std::clamp(1.0 - p, 1e-06, 1.0) *
                            (1.0 - prevalence) / prevalence;
        ChannelScore out;
        // Limits each channel to 0.01 to 0.99, so no single window counts as certain evidence.
        out.score = std::clamp(odds / (1.0 + odds), 0.01, 0.99);
        if (!std::isfinite(out.score)) return std::nullopt;
        if (record.input == MULTIVIEW_INPUT) {
            // Disagreement is the spread of the members' probabilities, so it exists only for a
            // mixed ensemble on multiview input. Other estimators fail the cast and keep the
            // default.
            if (const auto* ensemble = dynamic_cast<const MixedResponseEnsemble*>(record.estimator.get())) {
                out.disagreement = population_std(ensemble->member_probabilities(row).row(0).transpose());
            }
        }
        if (!std::isfinite(out.disagreement)) return std::nullopt;
        return out;
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    } catch (const std::domain_error&) {
        return std::nullopt;
    } catch (const std::range_error&) {
        return std::nullopt;
    } catch (const std::overflow_error&) {
        return std::nullopt;
    }
}

ResponseEstimate ResponseModel::estimate(const ResponseWindow* window, std::string_view kind) const {
    // The negated comparison also turns away a NaN quality. The null test has to stay first
    // because the others dereference the window.
    if (window == nullptr || !window->valid || !(window->quality >= MIN_RESPONSE_QUALITY)) return {};
    std::map<std::string, ChannelScore> evaluated;
    // All eligible channels are scored even when one kind is requested, because the result reports
    // each channel's score. The request only narrows the reliability below.
    for (const auto& name : RESPONSE_CHANNELS) {
        const auto record = channels_.find(name);
        if (record == channels_.end() || !record->second.eligible) continue;
        if (const auto score = score_channel(*window, record->second)) evaluated.emplace(name, *score);
    }
    std::optional<std::string> requested;
    if (!kind.empty()) requested = channel_for_kind(kind);
    // A requested channel without a score voids the whole estimate, even if other channels
    // succeeded.
    if (evaluated.empty() || (requested && !evaluated.contains(*requested))) return {};

    // Infinity is only a starting value for the minimum. The checks above guarantee that the loop
    // visits at least one channel.
    double reliability = std::numeric_limits<double>::infinity();
    double disagreement = 0.0;
    for (const auto& [name, score] : evaluated) {
        if (requested && name != *requested) continue;
        // The weakest reliability and the largest disagreement win, so adding a poor channel can
        // only raise the uncertainty. A channel without a stored reliability counts as 0.5.
        reliability = std::min(reliability, channels_.at(name).reliability.value_or(0.5));
        disagreement = std::max(disagreement, score.disagreement);
    }
    // A disagreement of 0.1 cuts reliability by 20 %, so 0.7 becomes 0.56 and the uncertainty
    // 0.44. From 0.4 upwards the cut stays at 80 %.
    reliability *= 1.0 - std::min(0.8, 2.0 * disagreement);

    const auto score_of = [&](const char* name) {
        const auto found = evaluated.find(name);
        // A channel that was not scored reports 0.5, which is the same value as no evidence either
        // way.
        return found == evaluated.end() ? 0.5 : found->second.score;
    };
    ResponseEstimate out;
    out.recognition_score = score_of("recognition");
    out.semantic_score = score_of("semantic");
    out.letter_score = score_of("letter");
    out.quality = std::clamp(window->quality, 0.0, 1.0);
    // The stored reliability is checked for finiteness on load but not for range, so the clamp
    // keeps the uncertainty within 0 to 1.
    out.uncertainty = std::clamp(1.0 - reliability, 0.0, 1.0);
    out.calibrated = true;
    return out;
}

void ResponseModel::save(ml::StateWriter& writer) const {
    writer.put_text("artifact", "response_model");
    // JSON has no NaN or infinity, so such numbers are written as null.
    writer.put_text("manifest", dump_compact(with_null_for_non_finite(manifest_)));
    writer.put_int("channels", static_cast<std::int64_t>(channels_.size()));
    for (const auto& [name, record] : channels_) {
        writer.put_text("channel", name);
        writer.put_text("input", record.input);
        writer.put_int("input_dimension", record.input_dimension);
        writer.put_bool("eligible", record.eligible);
        // The flag and a placeholder of 0.0 give every record the same fields. load reads both and
        // ignores the number when the flag is false.
        writer.put_bool("has_reliability", record.reliability.has_value());
        writer.put_real("reliability", record.reliability.value_or(0.0));
        writer.put_real("calibration_prevalence", record.calibration_prevalence);
        writer.put_int("vector_dimension", record.vector_dimension);
        // The estimator goes before the calibrator. load tells them apart only by this order.
        ml::save_classifier(writer, *record.estimator);
        ml::save_classifier(writer, *record.calibrator);
    }
}

std::unique_ptr<ResponseModel> ResponseModel::load(ml::StateReader& reader) {
    try {
        // Null means that the state is something other than a response model, which the caller can
        // report in its own way. Once the tag matches, later problems count as corruption.
        if (reader.get_text("artifact") != "response_model") return nullptr;
    } catch (const Error&) {
        return nullptr;  // another kind of stored state
    }
    const auto registry = response_model_registry();
    Json manifest;
    try {
        manifest = parse_json(reader.get_text("manifest"));
    } catch (const Error& error) {
        // Reports a manifest that does not parse as corrupted state, keeping the parser's message.
        ml::fail_corrupted_state(error.what());
    }
    // Names cannot repeat, so more entries than there are known channels is already an error.
    const auto count = reader.get_int("channels", 0, static_cast<std::int64_t>(RESPONSE_CHANNELS.size()));
    std::map<std::string, ChannelRecord> channels;
    constexpr std::int64_t kMaxDimension = std::int64_t{1} << 40;
    for (std::int64_t i = 0; i < count; ++i) {
        const std::string name = reader.get_text("channel");
        ChannelRecord record;
        record.input = reader.get_text("input");
        record.input_dimension = reader.get_int("input_dimension", 0, kMaxDimension);
        record.eligible = reader.get_bool("eligible");
        const bool has_reliability = reader.get_bool("has_reliability");
        // Read even when the flag is false, so that the reader stays in step with what save wrote.
        const double reliability = reader.get_real("reliability");
        if (has_reliability) record.reliability = reliability;
        record.calibration_prevalence = reader.get_real("calibration_prevalence");
        record.vector_dimension = reader.get_int("vector_dimension", 0, kMaxDimension);
        record.estimator = registry.load_classifier(reader);
        std::shared_ptr<const ml::Classifier> calibrator = registry.load_classifier(reader);
        // The registry can return any classifier type. The cast gives null for anything but a
        // logistic regression, which the next line rejects.
        record.calibrator = std::dynamic_pointer_cast<const ml::LogisticRegression>(calibrator);
        if (!record.calibrator) ml::fail_corrupted_state("the calibrator is not a logistic regression");
        if (record.reliability && !std::isfinite(*record.reliability)) ml::fail_corrupted_state("reliability");
        // emplace does not overwrite, so a repeated name is reported instead of silently dropping
        // the second record.
        if (!channels.emplace(name, std::move(record)).second) ml::fail_corrupted_state("a channel is repeated");
    }
    // Leftover data after the last channel means that the count and the content disagree.
    reader.expect_end();
    try {
        // The constructor checks names, input kinds, prevalence and model id, so those rules live
        // in one place. Its InvalidArgument is turned into a corrupted-state error here.
        return std::make_unique<ResponseModel>(std::move(channels), std::move(manifest));
    } catch (const InvalidArgument& error) {
        ml::fail_corrupted_state(error.what());
    }
}

}  // namespace tavrin
