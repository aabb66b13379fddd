/*
 * Runs one training pass from a list of trials to a stored model. The trials are checked for
 * identity, filtered by quality and grouped by session. Whole sessions, in the order they first
 * appear, are then assigned to fitting, selection, calibration or testing, so no session lands in
 * two partitions. Each response channel is trained on its own labelled rows, and the channels that
 * yield a record are saved together in one new model folder. The promotion decision comes last, on
 * the test session. The "insufficient" results return before the disk is touched.
 */
#include "training/trainer.hpp"

#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/hashing.hpp"
#include "core/random.hpp"
#include "models/response_artifact.hpp"
#include "research/json_safe.hpp"
#include "training/promotion.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTemporalModel =
    "Multiscale level/difference convolution with fitted quantiles and four pooling operators; "
    "selection-weighted heterogeneous ensemble compared with baselines";
constexpr const char* kOnnxNote =
    "No exchange-format export is produced: the model is deployed locally on the CPU in its own private format.";

// Trials are identified by session and trial ID together, so trial "3" may occur in two sessions
// but not twice in one. Trials without a participant ID are ignored in the participant count. The
// check covers all trials, including those the quality filter later drops.
void check_identity(const std::vector<TrainingTrial>& trials) {
    std::set<std::pair<std::string, std::string>> pairs;
    std::set<std::string> participants;
    for (const auto& trial : trials) {
        if (!pairs.emplace(trial.session_id, trial.trial_id).second) {
            throw Error("Duplicate trial IDs would leak data between partitions");
        }
        if (!trial.participant_id.empty()) participants.insert(trial.participant_id);
    }
    if (participants.size() > 1) throw Error("Participant model training must use one participant");
}

// The quality test is written as a negated comparison so that a NaN quality is rejected too. An
// empty vector needs its own test because 0 finite values out of 0 would otherwise satisfy the
// share rule.
bool is_retained(const TrainingTrial& trial) {
    if (!(trial.quality >= MIN_RESPONSE_QUALITY) || trial.vector.empty()) return false;
    const auto finite = std::count_if(trial.vector.begin(), trial.vector.end(), [](float v) { return std::isfinite(v); });
    return static_cast<double>(finite) >= MIN_FINITE_SHARE * static_cast<double>(trial.vector.size());
}

// Collects the distinct non-empty strings under one metadata key. A missing, non-string or empty
// entry adds nothing, so trials without a version do not conflict with trials that carry one.
std::set<std::string> metadata_values(const std::vector<const TrainingTrial*>& trials, const char* key) {
    std::set<std::string> values;
    for (const auto* trial : trials) {
        const auto found = trial->metadata.find(key);
        if (found != trial->metadata.end() && found->is_string() && !found->get<std::string>().empty()) {
            values.insert(found->get<std::string>());
        }
    }
    return values;
}

// Takes the half-open range [from, to), so neighbouring ranges can share a bound without repeating
// a session.
Json session_list(const std::vector<std::string>& sessions, std::size_t from, std::size_t to) {
    Json list = Json::array();
    for (std::size_t i = from; i < to; ++i) list.push_back(sessions[i]);
    return list;
}

}  // namespace

Trainer::Trainer(std::uint64_t seed, int permutations) : seed_(seed), permutations_(permutations) {
    if (permutations < 0) throw InvalidArgument("The number of permutations must not be negative.");
}

Json Trainer::train(const std::vector<TrainingTrial>& trials, const fs::path& output_dir,
                    const ProgressCallback& progress_callback) const {
    // An absent callback becomes a function that does nothing, so the calls below need no test.
    const ProgressCallback progress = progress_callback ? progress_callback : [](const std::string&) {};
    check_identity(trials);

    // Holds pointers into the caller's vector, which the rows and the test trials below reuse; no
    // trial is copied.
    std::vector<const TrainingTrial*> retained;
    for (const auto& trial : trials) {
        if (is_retained(trial)) retained.push_back(&trial);
    }
    const auto excluded = static_cast<std::int64_t>(trials.size() - retained.size());
    const auto embedding_versions = metadata_values(retained, "embedding_version");
    const auto protocol_versions = metadata_values(retained, "protocol_version");
    // Only retained trials are compared, so an excluded trial with a different version does not
    // block training.
    if (embedding_versions.size() > 1 || protocol_versions.size() > 1) {
        return Json{{"status", "insufficient"},
                    {"reason", "Calibration data uses incompatible semantic or stimulus protocol versions. Collect a "
                               "consistent new calibration set."}};
    }

    // Sessions keep the order in which their retained trials first appear and are not sorted. The
    // caller's trial order therefore decides which sessions become selection, calibration and
    // test.
    std::vector<std::string> sessions;
    for (const auto* trial : retained) {
        if (std::find(sessions.begin(), sessions.end(), trial->session_id) == sessions.end()) {
            sessions.push_back(trial->session_id);
        }
    }
    // Each of the four partitions needs a session of its own. The unsigned subtractions s - 4 and
    // s - 3 below also depend on this minimum, since they would wrap around with fewer.
    if (sessions.size() < 4) {
        return Json{{"status", "insufficient"},
                    {"reason", "At least four separate completed camera calibration sessions are required for "
                               "independent fitting, selection, probability calibration and final testing. This is an "
                               "engineering safeguard, not a proven scientific sample-size threshold."},
                    {"sessions", sessions.size()},
                    {"trials", retained.size()},
                    {"excluded", excluded}};
    }

    const std::size_t s = sessions.size();
    // The last three sessions get one partition each and all earlier ones are for fitting. With
    // six sessions, positions 0 to 2 are FIT, and positions 3, 4 and 5 give 3 - 2 = 1, 4 - 2 = 2
    // and 5 - 2 = 3. The cast relies on the numbering of Partition, so reordering its enumerators
    // would change the split.
    const auto partition_of = [&](const std::string& session) {
        const auto position = static_cast<std::size_t>(std::find(sessions.begin(), sessions.end(), session) - sessions.begin());
        if (position + 3 < s) return FIT;
        return static_cast<Partition>(position - (s - 4));
    };
    progress("Preparing trials and session-separated partitions");

    Json metrics = Json::object();
    std::map<std::string, ChannelRecord> channels;
    for (const auto& channel : RESPONSE_CHANNELS) {
        std::vector<ChannelRow> rows;
        for (const auto* trial : retained) {
            // This tests whether a label is present, not its value, so a label of 0 still counts.
            // Channels can therefore have different rows, and a session may be absent from one of
            // them.
            if (channel_label(*trial, channel)) rows.push_back({trial, partition_of(trial->session_id)});
        }
        ChannelOutcome outcome = train_channel(channel, rows, seed_, permutations_, progress);
        // Metrics are kept even for a channel that yields no record, so the result can still
        // report on it.
        metrics[channel] = std::move(outcome.metrics);
        if (outcome.record) channels.emplace(channel, std::move(*outcome.record));
    }
    if (channels.empty()) {
        return Json{{"status", "insufficient"},
                    {"metrics", json_safe(metrics)},
                    {"reason", "No response channel has enough valid trials in all four independent partitions."}};
    }

    progress("Saving versioned local model and comparing promotion criteria");
    const std::string model_id = random_hex_id();
    Json manifest = Json::object();
    manifest["artifact_schema"] = ARTIFACT_SCHEMA;
    manifest["model_id"] = model_id;
    manifest["created"] = utc_now_text();
    manifest["status"] = "experimental";
    manifest["participant"] = "";
    // At most one distinct non-empty ID can occur after check_identity, so it does not matter
    // which trial sets it last.
    for (const auto& trial : trials) {
        if (!trial.participant_id.empty()) manifest["participant"] = trial.participant_id;
    }
    manifest["feature_version"] = "1.0.0";
    // These ranges restate partition_of and must change with it: six sessions give 0 to 2, then 3,
    // 4 and 5.
    manifest["training_sessions"] = session_list(sessions, 0, s - 3);
    manifest["validation_sessions"] = session_list(sessions, s - 3, s - 2);
    manifest["calibration_sessions"] = session_list(sessions, s - 2, s - 1);
    manifest["test_sessions"] = session_list(sessions, s - 1, s);
    Json trial_ids = Json::array();
    // Lists every trial passed in, including those counted in excluded_trials.
    for (const auto& trial : trials) trial_ids.push_back(Json::array({trial.session_id, trial.trial_id}));
    manifest["trial_ids"] = std::move(trial_ids);
    manifest["metrics"] = json_safe(metrics);
    manifest["seed"] = seed_;
    manifest["temporal_model"] = kTemporalModel;
    manifest["embedding_versions"] = embedding_versions;
    manifest["protocol_versions"] = protocol_versions;
    manifest["onnx"] = kOnnxNote;
    manifest["excluded_trials"] = excluded;

    create_private_directories(output_dir);
    const fs::path model_dir = output_dir / model_id;
    // This check stays outside the try block, so the cleanup there cannot delete a folder that
    // already existed.
    if (!create_private_directory(model_dir)) throw Error("Model directory already exists: " + model_dir.string());
    try {
        const ResponseModel model(channels, manifest);
        write_response_model_file(model_dir / MODEL_FILE, model);
        // The hash can be taken only once the model file is written, so the manifest handed to the
        // model above does not contain it. It goes into the separate manifest file, which is
        // written last.
        manifest["sha256"] = sha256_file(model_dir / MODEL_FILE);
        const Json safe_manifest = json_safe(manifest);
        write_file_atomic(model_dir / MANIFEST_FILE, dump_indented(safe_manifest));
    } catch (...) {
        // A half-written model folder would be listed as a model; leave nothing behind.
        std::error_code ignored;
        // The error_code overload keeps a failed cleanup from throwing and replacing the original
        // exception.
        fs::remove_all(model_dir, ignored);
        throw;
    }

    std::vector<const TrainingTrial*> test_trials;
    for (const auto* trial : retained) {
        if (trial->session_id == sessions.back()) test_trials.push_back(trial);
    }
    // The model folder is complete by now and outside the cleanup above, so an exception from here
    // on leaves the new model on disk.
    const PromotionDecision decision = decide_promotion(output_dir, metrics, channels, test_trials, sessions.back());
    if (decision.promote) write_active_model(output_dir, model_id, decision.reason);

    Json split = Json::object();
    split["fit"] = manifest["training_sessions"];
    split["selection"] = manifest["validation_sessions"];
    split["calibration"] = manifest["calibration_sessions"];
    split["test"] = manifest["test_sessions"];
    Json result = Json::object();
    result["status"] = "complete";
    result["artifact"] = model_dir.string();
    result["model_id"] = model_id;
    result["metrics"] = manifest["metrics"];
    result["promotion"] = decision.promote;
    result["promotion_reason"] = decision.reason;
    result["split"] = std::move(split);
    return result;
}

}  // namespace tavrin
