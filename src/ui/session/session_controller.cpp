/*
 * Leads a session from the experiments page through its whole life. start_session checks the
 * set-up, locks the interface and prepares the store data on a job; start_worker then creates the
 * worker and, for camera sessions, the stimulus window, and session_completed or session_failed
 * unlocks the interface and shows the outcome. The methods here run on the GUI thread, while the
 * job functions reach the window's data only through what they capture. protocol_ is the working
 * protocol; the page's controls are laid over it at each start.
 */
#include "ui/session/session_controller.hpp"

#include "config/app_config.hpp"
#include "core/random.hpp"
#include "semantics/vocabulary.hpp"
#include "storage/research_store.hpp"
#include "ui/dialogs/protocol_dialog.hpp"
#include "ui/dialogs/text_dialog.hpp"
#include "ui/main_window.hpp"
#include "ui/pages/experiments_page.hpp"
#include "ui/pages/model_status.hpp"
#include "ui/session/job.hpp"
#include "ui/session/window_protocol.hpp"

#include "ui/dialogs/result_dialog.hpp"
#include "ui/pages/camera_controller.hpp"
#include "ui/pages/camera_page.hpp"

#include <QComboBox>
#include <QDeadlineTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <memory>

namespace tavrin::ui {

namespace {

// An upper limit: the guided set-ups take the whole vocabulary when it is smaller, so 5,000 words
// give 5,000 candidates.
constexpr long long kGuidedCandidates = 20000;

// Returns a changed copy and leaves `base` as it was. The copy is rebuilt through from_dict, so a
// change that does not validate throws and the caller still holds its old protocol.
Protocol with_fields(const Protocol& base, const Json& changes) {
    Json fields = base.to_dict();
    for (auto it = changes.begin(); it != changes.end(); ++it) fields[it.key()] = it.value();
    return Protocol::from_dict(fields);
}

}  // namespace

SessionController::SessionController(MainWindow& window, ExperimentsPage& page, Protocol protocol)
    : QObject(&window), window_(window), page_(page), protocol_(std::move(protocol)) {
    // The controls are filled before the connections below are made, so these initial values
    // trigger none of this controller's slots.
    page_.strategy_box()->setCurrentText(QString::fromStdString(protocol_.text("strategy")));
    page_.candidate_count()->setValue(static_cast<int>(protocol_.integer("vocabulary_size")));
    page_.probe_count()->setValue(static_cast<int>(protocol_.integer("max_probes")));

    connect(&page_, &ExperimentsPage::mode_changed, this, [this] { leave_calibration_protocol(); });
    connect(&page_, &ExperimentsPage::source_changed, this, [this] { update_experiment_notice(); });
    // Slots run in the order they were connected, so a mode change first settles the protocol and
    // then words the notice from the result.
    connect(&page_, &ExperimentsPage::mode_changed, this, [this] { update_experiment_notice(); });
    connect(&page_, &ExperimentsPage::protocol_requested, this, [this] { edit_protocol(); });
    connect(&page_, &ExperimentsPage::candidates_requested, this, [this] { show_candidate_words(); });
    connect(&page_, &ExperimentsPage::start_requested, this, [this] { start_session(); });
    connect(&page_, &ExperimentsPage::pause_requested, this, [this] { toggle_session_pause(); });
    connect(&page_, &ExperimentsPage::stop_requested, this, [this] { stop_session(); });
    connect(&page_, &ExperimentsPage::new_target_requested, this, [this] { draw_new_target(); });
    // A finished session's summary describes that session only; a changed set-up is a new one.
    connect(&page_, &ExperimentsPage::setup_changed, &page_, &ExperimentsPage::clear_outcome);
    update_experiment_notice();
}

// The direct Job children include a preparation as well as the reads. Both hold a reference to the
// store, and destroying a QThread that still runs would abort the process.
SessionController::~SessionController() {
    // The stimulus window is a top-level window of its own; the worker, a child of the main
    // window, stops and joins when the window goes.
    delete presenter_.data();
    // A read still running when the window goes ends before its thread object does.
    for (Job* reading : findChildren<Job*>(Qt::FindDirectChildrenOnly)) reading->wait();
}

bool SessionController::worker_running() const { return worker_ && worker_->isRunning(); }

// Without a selected participant there is no model to ask about, so the answer is false. The ui::
// prefix picks the free function; without it the name would mean this method.
bool SessionController::guided_model_ready() const {
    const auto participant = window_.selected_participant();
    return participant && ui::guided_model_ready(window_.config().data_dir, *participant, protocol_.text("version"));
}

// The notice and the refusal are both worded from this snapshot, so they judge a start by the same
// facts.
StartState SessionController::start_state() const {
    return {page_.source(),         page_.mode(),         page_.strategy(),
            window_.camera_ready(), guided_model_ready(), session_active_};
}

void SessionController::update_experiment_notice() {
    page_.show_notice(experiment_notice(start_state()));
    page_.show_demo_seed(protocol_.integer("seed"));
}

// The seed must hold still while a session is active, because start_worker reads protocol_ only
// after the preparation has ended. If saving fails, the new seed still applies for as long as the
// program runs.
void SessionController::draw_new_target() {
    if (session_active_) return;
    // The stored sessions keep the protocol copy they ran with, so each still reproduces.
    protocol_ = with_fields(protocol_, {{"seed", static_cast<std::int64_t>(fresh_seed())}});
    try {
        save_protocol_preference();
    } catch (const std::exception& error) {
        window_.alert(QString::fromStdString(error.what()));
    }
    update_experiment_notice();
    window_.show_status(QString("New demo target: seed %1. The next synthetic demo draws a different word.")
                            .arg(protocol_.integer("seed")));
}

// Replaces the working protocol in memory only; nothing is saved. The candidate count is left
// alone, so callers that need another one set it themselves.
void SessionController::adopt_protocol(Protocol protocol) {
    protocol_ = std::move(protocol);
    page_.strategy_box()->setCurrentText(QString::fromStdString(protocol_.text("strategy")));
    page_.probe_count()->setValue(static_cast<int>(protocol_.integer("max_probes")));
}

// The settings in memory change before the file is written. When the write throws, the callers
// show the error and the new protocol stays in use.
void SessionController::save_protocol_preference() {
    window_.config().settings["protocol"] = protocol_.to_dict();
    window_.config().save();
}

void SessionController::configure_mode(const std::string& mode) {
    page_.select_mode(mode);
    // Called directly, so the protocol is settled before the page is shown even if selecting the
    // mode emits no change.
    leave_calibration_protocol();
    window_.navigate(MainWindow::Experiments);
}

void SessionController::leave_calibration_protocol() {
    // The verified strategy stays in two cases: in calibration mode, which collects the data for
    // it, and when the participant's guided model is ready. Otherwise its preset would carry over
    // into a mode that cannot use it.
    if (page_.mode() == "calibration" || protocol_.text("strategy") != "verified" || guided_model_ready()) return;
    Protocol working;
    try {
        working = stored_protocol(window_.config());
    } catch (const std::exception&) {
        // A stored protocol that no longer validates cannot be the working one.
        working = Protocol();
    }
    // A stored protocol can name the verified strategy too, which has no model at this point, so
    // the defaults replace it.
    if (working.text("strategy") == "verified") working = Protocol();
    adopt_protocol(std::move(working));
}

void SessionController::begin_guided_search() {
    adopt_protocol(Protocol());
    page_.candidate_count()->setValue(
        static_cast<int>(std::min<long long>(kGuidedCandidates, static_cast<long long>(window_.vocabulary()->size()))));
    // Set after adopt_protocol, which writes the protocol's own probe count into the same box.
    page_.probe_count()->setValue(160);
    page_.select_source("camera");
    configure_mode("blind");
}

// A failure to create the participant returns before the protocol or the controls change, so the
// previous set-up survives it.
void SessionController::prepare_personal_model() {
    if (!window_.selected_participant()) {
        try {
            const std::string created = window_.store().create_participant();
            window_.refresh_participants();
            window_.select_participant(created);
            window_.show_status(QString("Participant %1 created for calibration").arg(QString::fromStdString(created)));
        } catch (const std::exception& error) {
            window_.alert(QString::fromStdString(error.what()));
            return;
        }
    }
    adopt_protocol(with_fields(
        Protocol(), {{"strategy", "verified"}, {"max_probes", 240}, {"response_ms", 1500}, {"repetitions", 4}}));
    page_.candidate_count()->setValue(
        static_cast<int>(std::min<long long>(kGuidedCandidates, static_cast<long long>(window_.vocabulary()->size()))));
    // start_session takes the number of probes from this box, so an untouched set-up runs 192
    // probes, although the protocol adopted above says 240.
    page_.probe_count()->setValue(192);
    page_.select_source("camera");
    configure_mode("calibration");
    page_.set_message(
        "Collect at least four separate calibration sessions, then use Personal model → Train "
        "participant model. Each session rotates four known targets.");
}

void SessionController::quick_simulation() {
    page_.select_source("simulation");
    configure_mode("evaluation");
    // The preparation runs in the background, yet session_active_ is already set when this call
    // has started a session, because the interface is locked before the job begins. A refused
    // set-up returns earlier and leaves the flag alone.
    start_session();
    // The card starts a session at once: the status line says what was started, and how.
    if (session_active_) {
        window_.show_status(QString("Synthetic evaluation demo started with the saved protocol: %1, %2 probes")
                                .arg(QString::fromStdString(protocol_.text("strategy")))
                                .arg(protocol_.integer("max_probes")));
    }
}

void SessionController::show_candidate_words() {
    const auto subset = window_.vocabulary()->subset(static_cast<std::size_t>(page_.candidate_count()->value()));
    QString words;
    for (const std::string& word : subset->words()) {
        if (!words.isEmpty()) words += "  ·  ";
        words += QString::fromStdString(word);
    }
    TextDialog dialog("Supported candidates · read only",
                      "Choose privately. Do not select or enter the target before a blind prediction.\n\n" + words,
                      &window_);
    dialog.exec();
}

void SessionController::edit_protocol() {
    // Declared outside the try block, so that only building the dialog is guarded and the dialog
    // outlives the block.
    std::unique_ptr<ProtocolDialog> dialog;
    try {
        dialog = std::make_unique<ProtocolDialog>(protocol_, &window_);
    } catch (const std::exception& error) {
        window_.alert(QString::fromStdString(error.what()));
        return;
    }
    if (dialog->exec() != QDialog::Accepted) return;
    protocol_ = dialog->protocol();
    // The controls must follow the edited protocol: start_session lays them over protocol_, so an
    // old value left in one of them would undo the edit.
    page_.candidate_count()->setValue(static_cast<int>(protocol_.integer("vocabulary_size")));
    page_.probe_count()->setValue(static_cast<int>(protocol_.integer("max_probes")));
    page_.strategy_box()->setCurrentText(QString::fromStdString(protocol_.text("strategy")));
    try {
        save_protocol_preference();
    } catch (const std::exception& error) {
        window_.alert(QString::fromStdString(error.what()));
    }
    update_experiment_notice();
}

// The preparation job fills this on its own thread, and start_worker reads it on the GUI thread
// after the job has completed, so the two never use it at the same time.
struct SessionController::Prepared {
    std::string participant;
    // The participant list when the preparation created the participant, else null.
    Json participants;
    std::shared_ptr<const Vocabulary> candidates;
    std::optional<std::filesystem::path> model;
};

// Returns before the session is ready: the checks and the locking happen here, the storage work on
// a job, and start_worker is called when that job completes.
void SessionController::start_session() {
    // Between the click and the creation of the worker only preparation_ shows that a start is
    // under way, so both have to be tested.
    if (worker_running() || preparation_) return;
    if (const auto refusal = start_refusal(start_state())) {
        update_experiment_notice();
        page_.set_message(*refusal);
        return;
    }
    const bool simulated = page_.source() == "simulation";
    const std::string mode = page_.mode();
    Protocol protocol;
    try {
        // The controls become the session's protocol; it is checked before anything is created.
        protocol = with_fields(protocol_, {{"vocabulary_size", page_.candidate_count()->value()},
                                           {"max_probes", page_.probe_count()->value()},
                                           {"strategy", page_.strategy()}});
    } catch (const std::exception& error) {
        page_.set_message(QString::fromStdString(error.what()));
        window_.alert(QString::fromStdString(error.what()));
        return;
    }
    protocol_ = protocol;
    // A calibration preset is never remembered as the working protocol. The preferences file is
    // written by the preparation from this copy, in the order it always was: participant first.
    std::optional<AppConfig> preferences;
    if (mode != "calibration") {
        window_.config().settings["protocol"] = protocol_.to_dict();
        // The job saves this copy, so it does not read the window's live settings from another
        // thread.
        preferences = window_.config();
    }
    // The window shows the running session at once; the store, the preferences file and the
    // candidate vocabulary are prepared on a job, so the progress area paints without a pause.
    // The last session's worker goes now, so nothing reaches its session while this one is prepared.
    if (worker_) worker_->deleteLater();
    // deleteLater frees the old worker only when the event loop gets to it. Clearing the pointer
    // now makes stop_session and the other methods see no worker during the preparation.
    worker_ = nullptr;
    lock_interface(simulated, static_cast<int>(protocol.integer("max_probes")));
    window_.navigate(MainWindow::Experiments);
    // Both flags belong to a single preparation; a stop left over from an earlier one would end
    // this session as soon as it started.
    stop_requested_ = false;
    preparation_abandoned_ = false;
    auto prepared = std::make_shared<Prepared>();
    // The store is captured by reference and the rest by value, so later changes to the selection
    // or the settings do not reach the job. The job's own return value stays empty, because its
    // results travel in `prepared`.
    preparation_ = new Job(
        [&store = window_.store(), selected = window_.selected_participant(), preferences = std::move(preferences),
         vocabulary = window_.vocabulary(), count = protocol.integer("vocabulary_size"),
         data_dir = window_.config().data_dir, prepared](const Job::Progress&) {
            prepared->participant = selected ? *selected : store.create_participant();
            if (!selected) prepared->participants = store.participants();
            if (preferences) preferences->save();
            prepared->candidates = vocabulary->subset(static_cast<std::size_t>(count));
            prepared->model = active_model(data_dir, prepared->participant);
            return Json();
        },
        this);
    connect(preparation_, &Job::completed, this, [this, prepared, simulated, mode] {
        // Cleared first, since a set pointer means that a preparation is running. The job itself
        // is deleted later, once its thread has finished.
        preparation_ = nullptr;
        // The completion is queued, so it can still arrive after stop_for_close has waited for the
        // job; the flag keeps it from starting a worker then.
        if (!preparation_abandoned_) start_worker(*prepared, simulated, mode);
    });
    connect(preparation_, &Job::failed, this, [this](const QString& message) {
        preparation_ = nullptr;
        if (!preparation_abandoned_) preparation_failed(message);
    });
    connect(preparation_, &QThread::finished, preparation_, &QObject::deleteLater);
    preparation_->start();
}

void SessionController::start_worker(const Prepared& prepared, bool simulated, const std::string& mode) {
    if (!prepared.participants.is_null()) {
        window_.show_participants(prepared.participants);
        window_.select_participant(prepared.participant);
    }
    LiveSignal& live = window_.camera().live();
    // A synthetic session gets no window builder, empty camera information and an empty readiness
    // provider, so it does not depend on a camera.
    worker_ = new ExperimentWorker(window_.store(), prepared.candidates, prepared.participant, mode, simulated,
                                   protocol_, simulated ? nullptr : live.window_builder(), prepared.model,
                                   simulated ? Json::object() : live.camera_information(), &window_,
                                   simulated ? ReadinessProvider() : live.readiness_provider());
    // The stimulus window and the connections below have to be in place before the worker starts,
    // or its first signals would find no receiver.
    if (!simulated) wire_presenter();
    connect(worker_, &ExperimentWorker::progress, this, &SessionController::session_progress_update);
    connect(worker_, &ExperimentWorker::completed, this, &SessionController::session_completed);
    connect(worker_, &ExperimentWorker::failed, this, &SessionController::session_failed);
    connect(worker_, &ExperimentWorker::notice, &window_, &MainWindow::show_status);
    connect(worker_, &ExperimentWorker::session_started, this, &SessionController::begin_session_recording);
    emit worker_created(worker_);
    worker_->start();
    // A stop pressed while the session was being prepared ends it as a stop during it would.
    if (stop_requested_) stop_session();
}

// Undoes lock_interface after a preparation that produced no worker. The two buttons are set here
// because restore_interface leaves them to its callers.
void SessionController::preparation_failed(const QString& message) {
    restore_interface();
    page_.start_button()->setEnabled(true);
    page_.stop_button()->setEnabled(false);
    update_experiment_notice();
    page_.set_message(message);
    window_.alert(message);
}

void SessionController::wire_presenter() {
    // Created without a parent, so no other object deletes it: drop_presenter does so after a
    // session, and the destructor covers the rest.
    presenter_ = new StimulusPresenter(protocol_);
    ExperimentWorker* worker = worker_;
    StimulusPresenter* presenter = presenter_;
    connect(worker, &ExperimentWorker::request_stimulus, presenter, &StimulusPresenter::present);
    connect(worker, &ExperimentWorker::request_target, presenter, &StimulusPresenter::show_target);
    // The worker object belongs to the GUI thread although its run does not, so these calls from
    // the presenter execute on the GUI thread, while the worker's requests reach the presenter
    // through the event queue.
    connect(presenter, &StimulusPresenter::trial_done, worker, &ExperimentWorker::stimulus_done);
    connect(presenter, &StimulusPresenter::response_closed, worker, &ExperimentWorker::response_closed);
    connect(presenter, &StimulusPresenter::target_ready, worker, &ExperimentWorker::acknowledge_target);
    connect(presenter, &StimulusPresenter::aborted, this, &SessionController::stop_session);
    connect(presenter, &StimulusPresenter::pause_requested, this, &SessionController::toggle_session_pause);
    // Goes straight to resume instead of the toggle, so this request can never pause a session.
    connect(presenter, &StimulusPresenter::recovery_resume_requested, worker, &ExperimentWorker::resume);
    connect(presenter, &StimulusPresenter::camera_settings_requested, this,
            [this] { window_.navigate(MainWindow::Camera); });
    connect(worker, &ExperimentWorker::request_recovery, this, &SessionController::session_paused);
    connect(worker, &ExperimentWorker::recovery_resumed, this, &SessionController::session_resumed);
}

void SessionController::lock_interface(bool simulated, int max_probes) {
    page_.start_button()->setEnabled(false);
    page_.stop_button()->setEnabled(true);
    QProgressBar* progress = page_.progress();
    progress->setRange(0, max_probes);
    progress->setValue(0);
    // Restores the percentage, because present_result replaces the format with a completion text.
    progress->setFormat("%p%");
    session_active_ = true;
    session_paused_ = false;
    page_.pause_button()->setText("Pause session");
    page_.pause_button()->setEnabled(!simulated);
    page_.set_setup_enabled(false);
    window_.set_navigation_enabled(false);
    page_.set_message(simulated ? "SYNTHETIC DEMO · Generating artificial responses" : "Camera experiment running");
}

// The start and stop buttons are left to the callers, since they differ: after a completed
// session, starting stays disabled until the stored result has been read.
void SessionController::restore_interface() {
    session_active_ = false;
    session_paused_ = false;
    page_.pause_button()->setEnabled(false);
    window_.camera_page()->resume_button()->hide();
    page_.set_setup_enabled(true);
    window_.set_navigation_enabled(true);
}

// Hides the window at once, because deleteLater removes it only when the event loop gets to it.
// Calling this again, or without a presenter, does nothing.
void SessionController::drop_presenter() {
    if (!presenter_) return;
    presenter_->hide();
    presenter_->deleteLater();
    presenter_ = nullptr;
}

void SessionController::session_progress_update(int count, const QString& text) {
    page_.progress()->setValue(count);
    page_.set_message(worker_ && worker_->simulated() ? "SYNTHETIC DEMO · " + text : text);
}

void SessionController::begin_session_recording(const QString& session_id) {
    // Synthetic sessions have no camera samples to record. The signal can also arrive when its
    // worker has already been let go.
    if (!worker_ || worker_->simulated()) return;
    LiveSignal& live = window_.camera().live();
    const auto directory = window_.store().session_dir(session_id.toStdString());
    // From here the processing thread writes this session's samples; it never reads the worker.
    live.samples().record_into(session_id.toStdString(), directory);
    // Raw video is kept only with the participant's opt-in for this camera run.
    if (!live.retain_video() || !live.exists()) return;
    // A recording that cannot start is reported in the status line only, and the session goes on
    // without raw video.
    try {
        live.begin_recording(directory);
    } catch (const std::exception& error) {
        window_.show_status(QString::fromStdString(error.what()));
    }
}

// Resuming is offered only while the signal is stable, and the page, the camera page and the
// stimulus window are kept in agreement about it.
void SessionController::show_recovery_state(bool stable, const QString& text) {
    page_.pause_button()->setEnabled(stable);
    window_.camera_page()->resume_button()->setEnabled(stable);
    if (presenter_) presenter_->update_recovery(stable, text);
}

void SessionController::end_camera_recording(bool simulated) {
    LiveSignal& live = window_.camera().live();
    // Sample recording stops before the camera and before the flush, so no new samples join this
    // session while its data is being written out.
    live.samples().stop_recording();
    // The raw recording ends with its session.
    if (live.exists() && live.retain_video() && !simulated) {
        window_.camera().stop_camera();
        window_.camera_page()->enable_camera()->setEnabled(true);
    }
    try {
        live.samples().flush();
    } catch (const std::exception& error) {
        window_.show_status(QString::fromStdString(error.what()));
    }
}

// session_paused_ is not changed here. The worker's signals do that in session_paused and
// session_resumed, so the button text follows what the worker really did, not what was asked of
// it.
void SessionController::toggle_session_pause() {
    if (!worker_running() || worker_->simulated() || !session_active_) return;
    if (session_paused_) {
        // The worker checks readiness itself and stays paused while the signal is unstable.
        worker_->resume();
    } else {
        worker_->pause();
    }
}

void SessionController::session_paused(const QString& reason) {
    // The worker's signal is queued and may arrive after the session has ended, when the interface
    // must not go back to a paused look.
    if (!session_active_) return;
    session_paused_ = true;
    page_.pause_button()->setText("Resume session");
    page_.set_message("Paused · " + reason +
                      " Your completed probes are saved; the interrupted probe will be repeated.");
    // Navigation is locked during a session; it is opened for recovery so that the participant can
    // reach the camera page and its resume button.
    window_.enable_recovery_navigation();
    window_.camera_page()->resume_button()->show();
    if (presenter_) presenter_->show_recovery(reason);
    window_.refresh_quality();
}

void SessionController::session_resumed() {
    session_paused_ = false;
    page_.pause_button()->setText("Pause session");
    // show_recovery_state may have disabled the button while the signal was unstable, so it is
    // enabled again explicitly.
    page_.pause_button()->setEnabled(true);
    window_.camera_page()->resume_button()->hide();
    window_.set_navigation_enabled(false);
    page_.set_message("Session resumed · Repeating the probe with a fresh baseline.");
}

// Only asks for the end and works at any stage. During a preparation the wish is remembered and
// start_worker carries it out; a running worker is told to stop, and the interface unlocks when
// its completed or failed signal arrives.
void SessionController::stop_session() {
    if (preparation_) stop_requested_ = true;
    if (worker_running()) worker_->stop();
    if (presenter_) {
        presenter_->cancel_presentation();
        presenter_->hide();
    }
}

void SessionController::record_camera_restart(const DeviceRecord& device, int width, int height, int fps,
                                              bool retain_video) {
    if (!session_active_ || !worker_ || worker_->simulated()) return;
    const std::optional<std::string> session_id = worker_->session_id();
    // Before the worker has a session id there is no ledger to write to, so such a restart goes
    // unrecorded.
    if (!session_id) return;
    LiveSignal& live = window_.camera().live();
    ResearchStore& store = window_.store();
    try {
        store.append_event(*session_id, "camera_restarted",
                           {{"device", device_to_json(device)}, {"width", width}, {"height", height}, {"fps", fps}});
        if (!retain_video) {
            store.append_event(*session_id, "recording_disabled_after_restart", {{"raw_video_opt_in", false}});
            return;
        }
        // Each restart gets a random directory of its own under the session's, so a new segment
        // does not write into an earlier one. The ledger stores the relative path.
        const std::string segment = "recording_segments/" + random_hex_id();
        try {
            live.begin_recording(store.session_dir(*session_id) / segment);
        } catch (const std::exception& error) {
            // The session goes on without raw video; the ledger says why.
            window_.show_status(QString::fromStdString(error.what()));
            store.append_event(*session_id, "recording_disabled_after_restart",
                               {{"raw_video_opt_in", true}, {"error", error.what()}});
            return;
        }
        // Written after the recording has begun, so the ledger names only segments that were
        // really started.
        store.append_event(*session_id, "recording_segment",
                           {{"directory", segment}, {"reason", "manual camera restart"}});
    } catch (const std::exception& error) {
        window_.show_status(QString::fromStdString(error.what()));
    }
}

// Returns false when a thread outlasts the timeout; the stop request stays in force, so the caller
// can try again. worker_ is null during a preparation, so at most one of the two waits applies.
bool SessionController::stop_for_close(int timeout_ms) {
    stop_session();
    // A session still being prepared never starts once the window closes.
    if (preparation_) {
        if (!preparation_->wait(QDeadlineTimer(timeout_ms))) return false;
        // The GUI thread was blocked in the wait, so the job's completion is still queued and will
        // find this flag set.
        preparation_abandoned_ = true;
    }
    if (worker_ && !worker_->wait(QDeadlineTimer(timeout_ms))) return false;
    // The stored session ends with the window; no result dialog or alert opens while it closes.
    closed_worker_ = worker_;
    drop_presenter();
    return true;
}

// Compares with the worker that the close waited for, so a session started later still shows its
// result. The first test keeps two null pointers from counting as a match.
bool SessionController::ended_by_close() const { return closed_worker_ && closed_worker_ == worker_; }

void SessionController::session_completed(const QString& session_id) {
    const bool simulated = worker_ && worker_->simulated();
    restore_interface();
    end_camera_recording(simulated);
    // The start button is not enabled here: present_result does that, or the failure handler below
    // if the read goes wrong.
    page_.stop_button()->setEnabled(false);
    drop_presenter();
    current_session_ = session_id.toStdString();
    page_.set_message(simulated ? "Synthetic demo saved · No participant word or camera signal was measured"
                                : "Camera session saved locally");
    update_experiment_notice();
    // The records and the stored session (with its whole vocabulary) are read on a job, so the
    // window keeps painting; the GUI thread only shows what was read. A new start waits for the
    // dialog.
    const std::string id = *current_session_;
    // The summaries travel in shared memory because a job's result is a single Json value. The job
    // fills them before it completes, and the slot takes them afterwards.
    auto summaries = std::make_shared<std::vector<SessionSummary>>();
    auto* reading = new Job(
        [&store = window_.store(), id, summaries](const Job::Progress&) {
            *summaries = store.session_summaries();
            return Json{{"participants", store.participants()}, {"session", store.session(id)}};
        },
        this);
    connect(reading, &Job::completed, this, [this, id, summaries](const Json& read) {
        window_.show_participants(read["participants"]);
        window_.show_sessions(std::move(*summaries));
        present_result(id, read["session"]);
    });
    connect(reading, &Job::failed, this, [this](const QString& message) {
        // present_result will not run after a failed read, so the start button has to be released
        // here.
        page_.start_button()->setEnabled(true);
        window_.alert(message);
    });
    connect(reading, &QThread::finished, reading, &QObject::deleteLater);
    reading->start();
}

void SessionController::present_result(const std::string& session_id, Json session) {
    // A stopped session keeps the bar where it was; only a complete one fills it, even if it ended
    // before the maximum number of probes.
    if (session.value("status", Json()) == "complete") {
        // Indexing adds a null member when the record has no result, and the next line then counts
        // 0 trials.
        const Json& result = session["result"];
        const Json trials = result.is_object() ? result.value("trials", Json(0)) : Json(0);
        QProgressBar* progress = page_.progress();
        progress->setValue(progress->maximum());
        progress->setFormat(QString("Complete · %1 probes").arg(trials.is_number() ? trials.get<long long>() : 0));
    }
    // Runs once this slot has returned to the event loop, so the final progress can be shown
    // before the result dialog opens. The close test sits inside because the window may close in
    // between.
    QTimer::singleShot(0, this, [this, session_id, session = std::move(session)]() mutable {
        page_.start_button()->setEnabled(true);
        if (!ended_by_close()) show_result(window_, session_id, std::move(session));
    });
}

// Unlike a completed session there is no result to read first, so the start button is released at
// once. The alert comes last, when the controls, the session list and the message already show the
// new state.
void SessionController::session_failed(const QString& message) {
    restore_interface();
    end_camera_recording(/*simulated=*/false);
    page_.start_button()->setEnabled(true);
    page_.stop_button()->setEnabled(false);
    drop_presenter();
    window_.refresh_sessions();
    update_experiment_notice();
    page_.set_message(message);
    if (!ended_by_close()) window_.alert(message);
}

}  // namespace tavrin::ui
