#pragma once

#include "camera/device_record.hpp"
#include "experiments/experiment_worker.hpp"
#include "experiments/protocol.hpp"
#include "experiments/stimulus_presenter.hpp"
#include "ui/session/job.hpp"
#include "ui/session/start_rule.hpp"

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>
#include <string>

namespace tavrin::ui {

class ExperimentsPage;
class MainWindow;

// The session workflow behind the guided-search page: the current protocol, the presets reached
// from the home page, the start rule and its notice, and one session from the start button to
// the result dialog. The worker runs the session on its own thread; this object only talks to
// it through its thread-safe methods and queued signals.
class SessionController : public QObject {
    Q_OBJECT
public:
    SessionController(MainWindow& window, ExperimentsPage& page, Protocol protocol);
    ~SessionController() override;

    const Protocol& protocol() const { return protocol_; }
    bool session_active() const { return session_active_; }
    // Between the start press and the worker's start: the participant, the protocol preference and
    // the candidate vocabulary are being prepared off the GUI thread.
    bool preparing() const { return preparation_ != nullptr; }
    bool paused() const { return session_paused_; }
    // The last session that ended, for the records pages.
    const std::optional<std::string>& current_session() const { return current_session_; }
    // The current or last worker; a finished one stays until the next start.
    ExperimentWorker* worker() const { return worker_; }
    StimulusPresenter* presenter() const { return presenter_; }
    bool worker_running() const;

    // True when the selected participant's active model is validated for the current protocol.
    bool guided_model_ready() const;
    // What the start rule reads from the page and the window.
    StartState start_state() const;
    void update_experiment_notice();

    void configure_mode(const std::string& mode);
    void leave_calibration_protocol();
    void begin_guided_search();
    void prepare_personal_model();
    void quick_simulation();
    void show_candidate_words();
    // A fresh protocol seed, so the next synthetic demo draws another target.
    void draw_new_target();
    void edit_protocol();

    void start_session();
    void toggle_session_pause();
    // The quality tick during a pause: resuming is offered exactly when the signal is stable.
    void show_recovery_state(bool stable, const QString& text);
    void stop_session();
    // A new camera run started while a camera session is active: the session's ledger records
    // the restart, and an opted-in recording continues in a segment folder of its own.
    void record_camera_restart(const DeviceRecord& device, int width, int height, int fps, bool retain_video);
    // Closing the window: stops the session and waits up to `timeout_ms` for the worker to store
    // it. True when no worker runs any more; the ended session then shows no result dialog.
    bool stop_for_close(int timeout_ms);

signals:
    // A session's worker was created; it starts as soon as this returns.
    void worker_created(tavrin::ExperimentWorker* worker);

private:
    // What the preparation job hands to the GUI thread.
    struct Prepared;
    void start_worker(const Prepared& prepared, bool simulated, const std::string& mode);
    void preparation_failed(const QString& message);
    // Makes `protocol` current and shows its strategy and maximum probes.
    void adopt_protocol(Protocol protocol);
    void save_protocol_preference();
    void wire_presenter();
    void lock_interface(bool simulated, int max_probes);
    void restore_interface();
    void drop_presenter();
    // Stops keeping the session's samples, writes what is buffered and ends an opted-in recording.
    void end_camera_recording(bool simulated);
    bool ended_by_close() const;

    void session_progress_update(int count, const QString& text);
    void begin_session_recording(const QString& session_id);
    void session_paused(const QString& reason);
    void session_resumed();
    void session_completed(const QString& session_id);
    // The stored result: the progress bar's summary, then the result dialog.
    void present_result(const std::string& session_id, Json session);
    void session_failed(const QString& message);

    MainWindow& window_;
    ExperimentsPage& page_;
    Protocol protocol_;
    QPointer<ExperimentWorker> worker_;
    // The running preparation, a stop pressed during it, and a close that makes its result moot.
    QPointer<Job> preparation_;
    bool stop_requested_ = false;
    bool preparation_abandoned_ = false;
    QPointer<StimulusPresenter> presenter_;
    bool session_active_ = false;
    bool session_paused_ = false;
    std::optional<std::string> current_session_;
    // The worker stopped by a close; a refused close leaves later sessions unaffected.
    QPointer<ExperimentWorker> closed_worker_;
};

}  // namespace tavrin::ui
