/*
 * Lets other threads steer a session that runs on its own thread, and turns an exception from that
 * session into a `failed` signal. Where a slot both carries a value and sets an event, the value
 * is written first under `state_mutex_`, so the woken thread finds it there. Presentation reports
 * count only while a presentation is pending and no pause is requested.
 */
#include "experiments/experiment_worker.hpp"

#include "config/log.hpp"
#include "inference/search_engine.hpp"
#include "models/response_model.hpp"
#include "signals/window_builder.hpp"
#include "simulation/synthetic_participant.hpp"
#include "storage/research_store.hpp"

namespace tavrin {

ExperimentWorker::ExperimentWorker(ResearchStore& store, std::shared_ptr<const Vocabulary> vocabulary,
                                   std::string participant_id, std::string mode, bool simulated, Protocol protocol,
                                   std::shared_ptr<WindowBuilder> window_builder,
                                   std::optional<std::filesystem::path> model_folder, Json camera, QObject* parent,
                                   ReadinessProvider readiness_provider)
    : QThread(parent),
      store_(store),
      vocabulary_(std::move(vocabulary)),
      participant_id_(std::move(participant_id)),
      mode_(std::move(mode)),
      simulated_(simulated),
      protocol_(std::move(protocol)),
      window_builder_(std::move(window_builder)),
      model_folder_(std::move(model_folder)),
      camera_(std::move(camera)),
      readiness_provider_(std::move(readiness_provider)) {
    // Done before the thread can start, because queued signals can carry Probe and Json only once
    // Qt knows both types.
    register_session_meta_types();
}

// A QThread must not be destroyed while it runs. Joining here also keeps the members alive until
// the session has stopped using them.
ExperimentWorker::~ExperimentWorker() {
    stop();
    wait();
}

std::optional<std::string> ExperimentWorker::session_id() const {
    std::lock_guard lock(state_mutex_);
    return session_id_;
}

// Cancel is set before the two waits are released, so a thread woken by either one already finds
// the cancel flag.
void ExperimentWorker::stop() {
    cancel_.set();
    ready_.set();
    resume_requested_.set();
}

// The reason is stored before the flag is raised, so whoever sees the flag and calls
// `pause_reason` gets this pause's text.
void ExperimentWorker::pause(const QString& reason) {
    std::lock_guard lock(state_mutex_);
    pause_reason_ = reason.toStdString();
    pause_requested_.set();
    // Ends a waiting presentation at once; the worker enters recovery at its next check.
    ready_.set();
}

void ExperimentWorker::resume() { resume_requested_.set(); }

void ExperimentWorker::acknowledge_target() { ready_.set(); }

void ExperimentWorker::stimulus_done(const tavrin::Json& timing) {
    std::lock_guard lock(state_mutex_);
    if (!presentation_pending_ || pause_requested_.is_set()) return;
    if (!timing.is_object() || !timing.contains("onset_ns") || !timing["onset_ns"].is_number_integer()) return;
    // A report from an abandoned earlier attempt has an onset before this attempt was requested.
    if (timing["onset_ns"].get<std::int64_t>() < attempt_start_ns_) return;
    timing_ = timing;
    ready_.set();
}

// Leaves `ready_` alone, since the presentation is still running; only `stimulus_done` reports its
// end.
void ExperimentWorker::response_closed(qint64 onset_ns) {
    std::lock_guard lock(state_mutex_);
    if (!presentation_pending_ || pause_requested_.is_set() || onset_ns < attempt_start_ns_) return;
    response_onset_ns_ = onset_ns;
}

std::string ExperimentWorker::pause_reason() const {
    std::lock_guard lock(state_mutex_);
    return pause_reason_;
}

void ExperimentWorker::run() {
    try {
        run_session();
    } catch (const std::exception& error) {
        report_failure(error.what(), &error);
    } catch (...) {
        report_failure("The session stopped on an unexpected failure.", nullptr);
    }
}

void ExperimentWorker::report_failure(const std::string& message, const std::exception* error) {
    const Logger log("tavrin.experiments");
    if (error) log.exception("Experiment failure", *error);
    else log.error("Experiment failure");
    // Without a session id there is no row to abort. The two store calls are guarded separately,
    // so a failure in one neither skips the other nor holds back `failed`.
    if (const auto id = session_id()) {
        try {
            record_presentation_timing();
        } catch (const std::exception& timing_error) {
            log.exception("Could not record presentation timing", timing_error);
        }
        try {
            store_.abort(*id, message);
        } catch (const std::exception& abort_error) {
            log.exception("Could not record experiment failure", abort_error);
        }
    }
    emit failed(QString::fromStdString(message));
}

}  // namespace tavrin
