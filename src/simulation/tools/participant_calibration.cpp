/*
 * Records labelled calibration sessions of one simulated person in a research store, trains on
 * them and returns the promoted model with a JSON record of the training. Each seed becomes one
 * committed session, and the trainer then reads the participant's trials back from the store, so
 * all sessions must be recorded before training starts. The model is loaded from the registry
 * folder inside the same store, which therefore has to exist until loading is done. The protocol
 * helpers give calibration and search the same presentation phases and change only the probe
 * budget.
 */
#include "simulation/tools/participant_calibration.hpp"

#include "experiments/calibration_plan.hpp"
#include "experiments/protocol.hpp"
#include "experiments/session_setup.hpp"
#include "experiments/trial_labels.hpp"
#include "models/response_artifact.hpp"
#include "semantics/vocabulary.hpp"
#include "simulation/simulation_run.hpp"
#include "simulation/window_session.hpp"
#include "storage/research_store.hpp"
#include "training/load_training_trials.hpp"
#include "training/trainer.hpp"

#include <optional>

namespace tavrin {

namespace {

constexpr const char* kCalibrationProtocol = "calibration_v1";
constexpr const char* kCalibrationMode = "calibration";
constexpr std::array<const char*, 3> kChannels{"recognition", "semantic", "letter"};
constexpr std::array<const char*, 4> kHeldOutKeys{"balanced_accuracy", "roc_auc", "brier_score", "ece"};

// The stored calibration session's result, as the worker commits a labelled session.
Json calibration_result(int trials, int valid_trials) {
    Json result = labelled_session_result(trials);
    result["simulated"] = true;
    result["valid_trials"] = valid_trials;
    result["data_label"] = SIMULATED_DATA_LABEL;
    return result;
}

// One calibration session: the protocol's probe budget in blocks of the calibration plan, each
// block for a new target drawn from the session's target stream, as the worker runs it.
// Returns the number of rejected attempts.
int record_calibration_session(ResearchStore& store, const std::string& participant_id,
                               const std::shared_ptr<const Vocabulary>& vocabulary, const Protocol& protocol,
                               const WindowParticipantSettings& person, std::uint64_t seed) {
    // The trainer learns from camera sessions only; this store lives only as long as the run.
    const Json metadata = session_metadata(protocol, *vocabulary, seed, std::nullopt, Json{{"source", "simulated_face"}});
    const std::string session_id = store.create_session(participant_id, kCalibrationMode, false, metadata);
    WindowSessionSettings window_settings;
    window_settings.participant = person;
    window_settings.participant.timing = presenter_timing(protocol);
    window_settings.quality_threshold = protocol.real("quality_threshold");

    // One set of streams serves the whole session, so each block's target and plan continue the
    // draws of the block before. Creating the streams inside the loop would restart them at every
    // block.
    SessionStreams streams(seed);
    const auto block = static_cast<int>(CalibrationPlan::block_size);
    const auto trials = static_cast<int>(protocol.integer("max_probes"));
    // Both are optional because they are rebuilt at each block start. Trial 0 is a block start, so
    // they are filled before their first use.
    std::optional<WindowParticipant> participant;
    std::optional<CalibrationPlan> plan;
    std::string target;
    int rejected = 0;
    int valid_trials = 0;
    for (int i = 0; i < trials; ++i) {
        if (i % block == 0) {
            target = vocabulary->words()[static_cast<std::size_t>(streams.target.integers(0, static_cast<std::int64_t>(vocabulary->size())))];
            // Adding the trial number gives each block's participant a different seed, while the
            // face identity still comes from the person's settings and stays the same. The emplace
            // also discards the participant who answered for the previous target.
            participant.emplace(vocabulary, target, seed + PARTICIPANT_SEED_OFFSET + static_cast<std::uint64_t>(i),
                                window_settings.participant);
            plan.emplace(vocabulary, target, streams.probe, kCalibrationMode);
        }
        // The plan covers one block, so the index restarts with each block. A probe budget that is
        // not a multiple of the block size would end the session in the middle of a plan.
        const Probe& probe = plan->probes()[static_cast<std::size_t>(i % block)];
        const ResponseWindow window = measure_probe(*participant, probe, window_settings, rejected);
        // Adds one for a valid window. Windows that are not valid are still saved below and still
        // count as trials.
        valid_trials += window.valid;
        Json labels = trial_labels(vocabulary, target, probe);
        // Both indices are the loop counter, so rejected attempts leave no gap in the numbering;
        // they appear only in the returned count.
        labels["trial_index"] = i;
        labels["attempt_index"] = i;
        store.save_window(session_id, i, window, labels);
    }
    // The commit comes last because its result carries the valid count, which is known only after
    // the final trial.
    store.commit(session_id, calibration_result(trials, valid_trials));
    return rejected;
}

// The four keys are present in every result: a missing score, or a held_out that is not an object,
// becomes null. Readers of the report can then look up a key without testing for it.
Json held_out_record(const Json& held_out) {
    Json record = Json::object();
    for (const char* key : kHeldOutKeys) record[key] = held_out.is_object() ? held_out.value(key, Json(nullptr)) : Json(nullptr);
    return record;
}

// Per channel: the trainer's status, the selected candidate, the held-out test session's
// balanced accuracy, ROC AUC, Brier score and calibration error, and the permutation p-value.
Json channel_records(const Json& metrics) {
    Json channels = Json::object();
    for (const char* name : kChannels) {
        // A channel the metrics do not mention is left out rather than filled with nulls. Metrics
        // that are not an object, such as the null passed when training reported none, give an
        // empty object.
        if (!metrics.is_object() || !metrics.contains(name)) continue;
        const Json& channel = metrics.at(name);
        Json record = Json::object();
        record["status"] = channel.value("status", "");
        // Only this exact status counts as eligible; a missing status reads as an empty string and
        // gives false.
        record["eligible"] = channel.value("status", "") == "eligible_experimental";
        record["selected"] = channel.value("selected", Json(nullptr));
        record["held_out"] = held_out_record(channel.value("held_out", Json(nullptr)));
        // The shuffled-label null's p-value, which eligibility does not consult.
        const Json permutation = channel.value("permutation", Json(nullptr));
        record["permutation_p_value"] = permutation.is_object() ? permutation.value("p_value", Json(nullptr)) : Json(nullptr);
        channels[name] = record;
    }
    return channels;
}

}  // namespace

// Used for calibration and for search sessions alike, so a model reads windows with the same phase
// lengths it was trained on. The protocol's integers are narrowed to int and must fit.
PresenterTiming presenter_timing(const Protocol& protocol) {
    PresenterTiming timing;
    timing.fixation_ms = static_cast<int>(protocol.integer("fixation_ms"));
    timing.baseline_min_ms = static_cast<int>(protocol.integer("baseline_min_ms"));
    timing.baseline_max_ms = static_cast<int>(protocol.integer("baseline_max_ms"));
    timing.probe_ms = static_cast<int>(protocol.integer("probe_ms"));
    timing.response_ms = static_cast<int>(protocol.integer("response_ms"));
    timing.isi_min_ms = static_cast<int>(protocol.integer("isi_min_ms"));
    timing.isi_max_ms = static_cast<int>(protocol.integer("isi_max_ms"));
    return timing;
}

Protocol calibration_protocol(const Protocol& search) {
    // The fields are edited in a copy and a new protocol is built from them, so the search
    // protocol keeps its own probe budget.
    Json fields = search.to_dict();
    fields["max_probes"] = built_in_protocols().at(kCalibrationProtocol).integer("max_probes");
    return Protocol::from_dict(fields);
}

CalibrationOutcome calibrate_person(const std::shared_ptr<const Vocabulary>& vocabulary, const WindowParticipantSettings& person,
                                    const Protocol& protocol, const std::vector<std::uint64_t>& session_seeds,
                                    const std::filesystem::path& data_dir) {
    ResearchStore store(data_dir);
    const std::string participant_id = store.create_participant();
    int rejected = 0;
    for (const std::uint64_t seed : session_seeds) {
        rejected += record_calibration_session(store, participant_id, vocabulary, protocol, person, seed);
    }

    const std::filesystem::path registry = store.data_dir() / "models" / participant_id;
    const Json trained = Trainer().train(load_training_trials(store, participant_id), registry);
    CalibrationOutcome outcome;
    Json& record = outcome.record;
    record["calibration_seeds"] = session_seeds;
    // Counts planned trials, valid or not: 4 seeds with a budget of 60 would give 240. The size is
    // widened first so that the product is computed in 64 bits.
    record["calibration_trials"] = static_cast<std::int64_t>(session_seeds.size()) * protocol.integer("max_probes");
    record["rejected_attempts"] = rejected;
    record["training_status"] = trained.value("status", "");
    record["training_reason"] = trained.value("reason", Json(nullptr));
    record["model_id"] = trained.value("model_id", Json(nullptr));
    record["channels"] = channel_records(trained.value("metrics", Json(nullptr)));
    record["promoted"] = trained.value("promotion", false);
    record["promotion_reason"] = trained.value("promotion_reason", Json(nullptr));
    // The model stays null when nothing was promoted, and also when the registry names no active
    // model despite a promotion. Callers should therefore test the pointer, not the record's
    // "promoted" entry.
    if (record["promoted"].get<bool>()) {
        // What a session would load: the model the registry names active.
        if (const auto active = read_active_model_id(registry)) outcome.model = load_response_model(registry / *active);
    }
    return outcome;
}

}  // namespace tavrin
