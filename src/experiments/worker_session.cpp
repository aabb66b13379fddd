// The session run of ExperimentWorker: preparation, the trial loop and the end of the session.
#include "experiments/experiment_worker.hpp"

#include "config/log.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/random.hpp"
#include "experiments/presentation_timing.hpp"
#include "experiments/trial_labels.hpp"
#include "inference/search_engine.hpp"
#include "models/response_artifact.hpp"
#include "semantics/vocabulary.hpp"
#include "signals/idle_baseline.hpp"
#include "signals/window_builder.hpp"
#include "simulation/engine_factory.hpp"
#include "simulation/simulation_run.hpp"
#include "simulation/synthetic_participant.hpp"
#include "storage/research_store.hpp"

#include <algorithm>
#include <chrono>

namespace tavrin {

namespace {

// Keeps the simulated participant's seed apart from the session seed that feeds the streams and
// the engine.
constexpr std::uint64_t kParticipantSeedOffset = 104729;

// One protocol strength fills the first three settings alike; only the noise is set separately.
ParticipantSettings participant_settings(const Protocol& protocol) {
    const double strength = protocol.real("simulation_strength");
    return ParticipantSettings{strength, strength, strength, protocol.real("simulation_noise")};
}

}  // namespace

// Preparation comes first so that a bad protocol, vocabulary or mode throws before any session
// exists in the store. Afterwards both the stopped and the completed path go through finish(),
// which tells them apart by the stop flag.
void ExperimentWorker::run_session() {
    prepare();
    create_session();
    // Target assignment ends only on a stop, which the end of the session turns into an abort.
    if (camera_session() && target_ && !assign_target()) {
        finish(0);
        return;
    }
    finish(run_trials());
}

// Builds what the trials need in order of dependence: checked protocol, seed, random streams,
// model, engine setup, engine, target and, for simulations, the participant.
void ExperimentWorker::prepare() {
    if (!vocabulary_ || vocabulary_->size() == 0) throw Error("A session needs a non-empty candidate vocabulary");
    if (std::find(SESSION_MODES.begin(), SESSION_MODES.end(), mode_) == SESSION_MODES.end()) {
        throw Error("Unknown experiment mode");
    }
    // A private, validated copy: later edits of the caller's protocol cannot reach the session.
    Protocol protocol = Protocol::from_dict(protocol_.to_dict());
    if (protocol.integer("seed") < 0) throw Error("The protocol seed must be zero or a positive integer");
    if (camera_session() && !window_builder_) {
        throw Error("A camera session needs the live camera signal; start the camera before the session.");
    }
    if (camera_session() && protocol.flag("fresh_live_seed")) {
        Json fields = protocol.to_dict();
        // The new seed is written back into the protocol, so the session's copy and the metadata
        // made from it name the seed really used.
        fields["seed"] = static_cast<std::int64_t>(fresh_seed());
        protocol = Protocol::from_dict(fields);
    }
    seed_ = static_cast<std::uint64_t>(protocol.integer("seed"));
    streams_.emplace(seed_);
    labelled_ = is_labelled_mode(mode_);
    if (model_folder_) model_ = load_response_model(*model_folder_);

    EngineSetup setup = engine_setup(protocol, mode_, seed_);
    // Needs the model loaded above, because the channel profiles are worked out from it and the
    // vocabulary.
    if (setup.strategy == "verified" && camera_session() && !labelled_) {
        setup.channel_profiles = verified_channel_profiles(model_.get(), *vocabulary_, protocol.text("version"));
    }
    // Stored before the resting measurement, which reads its length from this member.
    session_protocol_ = protocol;
    // Runs before the engine is created because it may replace the encoder in the setup the engine
    // is built from.
    if (setup.strategy == "field" && camera_session() && !labelled_ && protocol.text("baseline_mode") == "idle" &&
        protocol.integer("idle_baseline_seconds") > 0) {
        measure_idle_baseline(setup);
    }
    engine_ = create_engine(vocabulary_, setup);

    // A blind camera session draws no target here. The others draw an index from 0 up to the
    // vocabulary size exclusive, so each word is reachable and the lookup stays in range.
    if (!(mode_ == "blind" && camera_session())) {
        const auto index = streams_->target.integers(0, static_cast<std::int64_t>(vocabulary_->size()));
        target_ = vocabulary_->words()[static_cast<std::size_t>(index)];
    }
    if (simulated_) {
        participant_ = std::make_unique<SyntheticParticipant>(vocabulary_, *target_, seed_ + kParticipantSeedOffset,
                                                              participant_settings(protocol));
    }
}

// Records the resting signal for the given seconds and picks the encoder from it. The session is
// not created yet, so nothing about this step is stored as an event.
void ExperimentWorker::measure_idle_baseline(EngineSetup& setup) {
    const long long seconds = session_protocol_->integer("idle_baseline_seconds");
    emit progress(0, QString::fromStdString("Measuring your resting signal for " + std::to_string(seconds) +
                                            " seconds · look at the screen and relax"));
    // Only what was captured during the measurement counts: the builder may hold up to 30 s of
    // earlier activity, which is no resting signal.
    const std::int64_t started_ns = monotonic_ns();
    // Waiting on the stop flag instead of sleeping lets a stop cut the measurement short.
    cancel_.wait_for(std::chrono::seconds(seconds));
    try {
        std::vector<FeatureSample> recording = window_builder_->samples();
        std::erase_if(recording, [started_ns](const FeatureSample& sample) { return sample.capture_ns < started_ns; });
        IdleBaseline baseline;
        baseline.fit(recording);
        // A baseline that cannot be used leads to the same default encoder as a failed recording.
        setup.encoder = baseline.usable ? TrialResponseEncoder(0.4, baseline) : TrialResponseEncoder();
    } catch (const std::exception& error) {
        // A failed idle recording never ends the session: the encoder then scales within the session.
        Logger("tavrin.experiments").exception("Idle baseline measurement failed", error);
        setup.encoder = TrialResponseEncoder();
    }
}

// The id is set under the lock before the signal goes out, so whoever reacts to session_started
// finds it in place.
void ExperimentWorker::create_session() {
    const Json metadata = session_metadata(*session_protocol_, *vocabulary_, seed_, model_folder_, camera_);
    const std::string id = store_.create_session(participant_id_, mode_, simulated_, metadata);
    {
        std::lock_guard lock(state_mutex_);
        session_id_ = id;
    }
    emit session_started(QString::fromStdString(id));
}

// Runs up to max_probes trials and returns how many were completed. A trial counts only once it is
// recorded: a stop while the fifth is being collected returns 4.
int ExperimentWorker::run_trials() {
    const int max_probes = static_cast<int>(session_protocol_->integer("max_probes"));
    const auto block = static_cast<int>(CalibrationPlan::block_size);
    int trials_run = 0;
    for (int i = 0; i < max_probes; ++i) {
        if (cancel_.is_set()) break;
        // A labelled session changes its target at each block boundary. The first block is left
        // out because prepare() already drew its target; with blocks of 12, new ones come at
        // trials 12, 24 and so on.
        if (labelled_ && i > 0 && i % block == 0) {
            const auto index = streams_->target.integers(0, static_cast<std::int64_t>(vocabulary_->size()));
            target_ = vocabulary_->words()[static_cast<std::size_t>(index)];
            if (simulated_) {
                // Adding the trial number gives each block's participant a seed of its own; the
                // same seed would repeat the same random sequence for every target.
                participant_ = std::make_unique<SyntheticParticipant>(
                    vocabulary_, *target_, seed_ + kParticipantSeedOffset + static_cast<std::uint64_t>(i),
                    participant_settings(*session_protocol_));
            } else if (!assign_target()) {
                break;
            }
        }
        const Probe probe = next_probe(i);
        Measurement measurement;
        if (simulated_) {
            // A neutral probe gets the default estimate without asking the participant, so it uses
            // up none of its random draws.
            measurement.response = probe.kind == "neutral" ? ResponseEstimate{} : participant_->respond(probe);
            measurement.timing = Json{{"onset_ns", monotonic_ns()}, {"simulated", true}};
            // Simulated trials are never rejected, so the attempt and trial numbers stay equal.
            measurement.attempt_index = i;
            ++valid_trials_;
        } else {
            auto collected = collect_camera_trial(i, probe);
            if (!collected) break;
            measurement = std::move(*collected);
            ++valid_trials_;
        }
        // Observed before it is recorded, so the stored entropy, ranking and stage already include
        // this trial. In a labelled session the engine learns nothing.
        if (!labelled_) observe(probe, measurement);
        record_trial(i, probe, measurement);
        trials_run = i + 1;
        emit progress(i + 1, QString::fromStdString(progress_phase(labelled_, engine_->stage()) + " · Probe " +
                                                    std::to_string(i + 1) + " / " + std::to_string(max_probes)));
        // Checked last, so the trial that settles the search is stored and reported before the
        // loop ends.
        if (!labelled_ && engine_->should_stop()) break;
    }
    return trials_run;
}

// Asks the engine in a search and reads from a fixed plan in a labelled session. The plan is
// rebuilt at each block start from the current target, so run_trials() must change the target
// first. With blocks of 12, trial 30 takes probe 6 of the plan made at trial 24.
Probe ExperimentWorker::next_probe(int index) {
    if (!labelled_) return engine_->select_next_probe();
    const auto block = static_cast<int>(CalibrationPlan::block_size);
    if (!plan_ || index % block == 0) plan_.emplace(vocabulary_, *target_, streams_->probe, mode_);
    return plan_->probes()[static_cast<std::size_t>(index % block)];
}

// Writes one accepted trial as an event. The ranking holds the top five for a search and stays
// empty in a labelled session, where the labels are copied to the top level of the payload beside
// the target.
void ExperimentWorker::record_trial(int index, const Probe& probe, const Measurement& measurement) {
    Json payload = Json::object();
    payload["trial_index"] = index;
    payload["attempt_index"] = measurement.attempt_index;
    payload["probe"] = probe.to_json();
    payload["response"] = measurement.response.to_json();
    payload["timing"] = measurement.timing;
    payload["entropy"] = engine_->entropy();
    payload["ranking"] = labelled_ ? Json::array() : ranking_json(engine_->ranking(5));
    payload["stage"] = engine_->stage();
    payload["simulated"] = simulated_;
    if (labelled_) {
        const Json labels = trial_labels(vocabulary_, *target_, probe);
        for (auto it = labels.begin(); it != labels.end(); ++it) payload[it.key()] = it.value();
        payload["calibration_target"] = *target_;
    }
    // Dated by the probe's onset, as rejected attempts with timing are, so the events line up on
    // the presentation clock.
    store_.append_event(*session_id(), "trial", payload, measurement.timing["onset_ns"].get<std::int64_t>());
}

// Closes the session in one of two ways. A stop aborts it with no result and no reveal; otherwise
// the result is committed and the target revealed afterwards. Both ways end with the ledger check
// and the completed signal.
void ExperimentWorker::finish(int trials_run) {
    const std::string id = *session_id();
    // Comes first so that the timing summary is added while the session is still open, whether it
    // is then aborted or committed.
    record_presentation_timing();
    if (cancel_.is_set()) {
        store_.abort(id);
        report_ledger_copy(id);
        emit completed(QString::fromStdString(id));
        return;
    }
    Json result;
    if (labelled_) {
        result = labelled_session_result(trials_run);
    } else {
        result = engine_->commit();
    }
    result["simulated"] = simulated_;
    result["valid_trials"] = valid_trials_;
    // Simulation takes precedence over the camera's source, and a camera description without a
    // source counts as a camera.
    result["data_label"] = simulated_                                                   ? SIMULATED_DATA_LABEL
                           : camera_.value("source", Json()) == Json("video_file") ? "VIDEO FILE DATA"
                                                                                    : "CAMERA DATA";
    store_.commit(id, result);
    // From here on the session is stored: nothing may report it failed or abort it.
    // The store refuses a reveal before the commit; the order here is the blind test.
    if (target_ && !labelled_) {
        try {
            store_.reveal(id, *target_);
        } catch (const std::exception& error) {
            // The error stops here, so the ledger check and the completed signal still follow.
            Logger("tavrin.experiments").exception("The target could not be recorded", error);
            emit notice(QString::fromStdString(std::string("Session stored; the target could not be recorded: ") +
                                               error.what()));
        }
    }
    report_ledger_copy(id);
    emit completed(QString::fromStdString(id));
}

// A failed copy only produces a notice; the outcome of the session does not change.
void ExperimentWorker::report_ledger_copy(const std::string& session_id) {
    if (const auto problem = store_.ledger_copy_problem(session_id)) {
        emit notice(QString::fromStdString("Session stored; the ledger copy could not be written: " + *problem));
    }
}

// The flag is set before the event is written, so a second call adds nothing, even if the first
// write threw. Sessions without a camera or an id are skipped.
void ExperimentWorker::record_presentation_timing() {
    if (!camera_session() || !session_id() || presentation_timing_recorded_) return;
    presentation_timing_recorded_ = true;
    store_.append_event(*session_id(), "presentation_timing", presentation_timing_summary(presentation_timings_));
}

}  // namespace tavrin
