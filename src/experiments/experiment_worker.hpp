#pragma once

#include "contracts/probe.hpp"
#include "contracts/response_estimate.hpp"
#include "contracts/response_window.hpp"
#include "core/json.hpp"
#include "core/thread_event.hpp"
#include "experiments/calibration_plan.hpp"
#include "experiments/protocol.hpp"
#include "experiments/readiness.hpp"
#include "experiments/session_meta_types.hpp"
#include "experiments/session_setup.hpp"

#include <QString>
#include <QtGlobal>
#include <QThread>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {

class ResearchStore;
class ResponseModelBase;
class SearchEngine;
class SyntheticParticipant;
class Vocabulary;
class WindowBuilder;

// Runs one experiment session from start to commit on its own thread. It owns the ground truth:
// draws the target, shows it when the mode calls for that, labels labelled trials and reveals
// the target only after the commit; the engine sees target-free observations only. Camera
// sessions ask the presenter for every probe, cut the response window around the reported onset,
// and repeat a probe after a recovery pause until one usable attempt is measured. Every step is
// written to the store. The GUI reaches the worker through thread-safe flags and the methods
// below; the worker reaches the GUI through queued signals only. One worker, one session.
class ExperimentWorker : public QThread {
    Q_OBJECT

public:
    static constexpr const char* kDefaultPauseReason = "Session paused. Continue when you are ready.";

    // `vocabulary` is already cut to the protocol's candidate count. Simulated sessions need no
    // window builder, camera information or readiness provider.
    ExperimentWorker(ResearchStore& store, std::shared_ptr<const Vocabulary> vocabulary, std::string participant_id,
                     std::string mode, bool simulated, Protocol protocol,
                     std::shared_ptr<WindowBuilder> window_builder = nullptr,
                     std::optional<std::filesystem::path> model_folder = std::nullopt, Json camera = Json::object(),
                     QObject* parent = nullptr, ReadinessProvider readiness_provider = {});
    // Stops the session and joins the thread.
    ~ExperimentWorker() override;

    // The store's id once the session row exists.
    std::optional<std::string> session_id() const;
    bool simulated() const { return simulated_; }
    const std::string& mode() const { return mode_; }

public slots:
    void stop();
    void pause(const QString& reason = QString::fromUtf8(kDefaultPauseReason));
    void resume();
    void acknowledge_target();
    // Accepted only for the pending presentation, while no pause is requested, and with an
    // integer `onset_ns` no earlier than the attempt's request; anything else is ignored.
    void stimulus_done(const tavrin::Json& timing);
    // The pending presentation's response window has closed; the worker then observes the trial
    // on a copy of the engine and prepares the next probe while the interval runs. Accepted on
    // the same terms as `stimulus_done`.
    void response_closed(qint64 onset_ns);

signals:
    void request_stimulus(const tavrin::Probe& probe, int number, int total);
    void request_target(const QString& target, const QString& description);
    void progress(int count, const QString& text);
    void completed(const QString& session_id);
    void failed(const QString& message);
    // A stored session with something the user must know (its ledger copy or target could not be
    // written); `completed` follows.
    void notice(const QString& message);
    void session_started(const QString& session_id);
    void request_recovery(const QString& reason);
    void recovery_resumed();

protected:
    void run() override;

private:
    // One accepted measurement of a probe.
    struct Measurement {
        ResponseEstimate response;
        Json timing;
        std::int64_t attempt_index = 0;
        std::optional<ResponseWindow> window;
    };

    // A trial observed on a copy of the engine when its response window closed, before the
    // presentation ended. It takes the engine's place only if the attempt is accepted with the
    // very same window; otherwise it is dropped and the engine never saw the trial.
    struct ObservedAhead {
        std::int64_t attempt_index = 0;
        ResponseWindow window;
        ResponseEstimate response;
        std::unique_ptr<SearchEngine> engine;
    };

    // Session run (worker_session.cpp).
    void run_session();
    void prepare();
    void measure_idle_baseline(EngineSetup& setup);
    void create_session();
    int run_trials();
    Probe next_probe(int index);
    void record_trial(int index, const Probe& probe, const Measurement& measurement);
    void finish(int trials_run);
    void report_failure(const std::string& message, const std::exception* error);
    void record_presentation_timing();
    void report_ledger_copy(const std::string& session_id);
    bool camera_session() const { return !simulated_; }

    // Camera waits and recovery (worker_camera.cpp).
    bool assign_target();
    std::optional<Measurement> collect_camera_trial(int index, const Probe& probe);
    void reject_attempt(int index, const Probe& probe, std::int64_t attempt_index, const std::optional<Json>& timing,
                        const std::optional<ResponseWindow>& window, const std::string& reason);
    bool recover(const std::string& reason);
    bool wait_until_ready();
    std::string pause_reason() const;
    ResponseWindow measured_window(std::int64_t onset_ns) const;
    ResponseEstimate estimate_for(const ResponseWindow& window, const Probe& probe) const;

    // Observing ahead (worker_ahead.cpp).
    bool wait_for_presentation(const Probe& probe, std::int64_t attempt_index);
    std::optional<std::int64_t> closed_response_onset() const;
    void observe_ahead(const Probe& probe, std::int64_t attempt_index, std::int64_t onset_ns);
    void keep_ahead_if_same(std::int64_t attempt_index, const ResponseWindow& window);
    void observe(const Probe& probe, const Measurement& measurement);

    // Construction arguments.
    ResearchStore& store_;
    std::shared_ptr<const Vocabulary> vocabulary_;
    std::string participant_id_;
    std::string mode_;
    bool simulated_ = false;
    Protocol protocol_;
    std::shared_ptr<WindowBuilder> window_builder_;
    std::optional<std::filesystem::path> model_folder_;
    Json camera_;
    ReadinessProvider readiness_provider_;

    // Set from the GUI thread, read by the worker.
    ThreadEvent cancel_;
    ThreadEvent ready_;
    ThreadEvent resume_requested_;
    ThreadEvent pause_requested_;
    mutable std::recursive_mutex state_mutex_;
    std::string pause_reason_ = kDefaultPauseReason;
    bool presentation_pending_ = false;
    std::int64_t attempt_start_ns_ = 0;
    std::optional<Json> timing_;
    std::optional<std::int64_t> response_onset_ns_;
    std::optional<std::string> session_id_;

    // The worker thread's own.
    std::optional<Protocol> session_protocol_;
    std::uint64_t seed_ = 0;
    bool labelled_ = false;
    std::optional<SessionStreams> streams_;
    std::shared_ptr<const ResponseModelBase> model_;
    std::unique_ptr<SearchEngine> engine_;
    std::unique_ptr<SyntheticParticipant> participant_;
    std::optional<std::string> target_;
    std::optional<CalibrationPlan> plan_;
    std::int64_t attempt_counter_ = 0;
    int valid_trials_ = 0;
    std::optional<ObservedAhead> ahead_;
    std::vector<Json> presentation_timings_;
    bool presentation_timing_recorded_ = false;
};

}  // namespace tavrin
