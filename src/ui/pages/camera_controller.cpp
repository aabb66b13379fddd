/*
 * Connects the camera page's buttons to a LiveSignal and writes the signal's state back into the
 * page and the window's camera indicator. A start goes through the consent dialog to
 * activate_camera, which starts the run, records it with the session and saves the chosen
 * settings. Frames and errors come back as queued signals tagged with a generation, so those of an
 * earlier run are dropped. On the quality tick, refresh corrects the labels and buttons, and
 * pauses a running session when the signal is gone. Row i of the camera list stands for
 * devices_[i].
 */
#include "ui/pages/camera_controller.hpp"

#include "config/app_config.hpp"
#include "experiments/experiment_worker.hpp"
#include "ui/dialogs/consent_dialog.hpp"
#include "ui/main_window.hpp"
#include "ui/pages/camera_page.hpp"
#include "ui/session/session_controller.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>

#include <string>

namespace tavrin::ui {

namespace {

// A missing key and a value that is not a string, such as null, both give an empty QString, so
// callers need only isEmpty().
QString text_of(const Json& quality, const char* key) {
    const auto it = quality.find(key);
    return it != quality.end() && it->is_string() ? QString::fromStdString(it->get<std::string>()) : QString();
}

}  // namespace

CameraController::CameraController(MainWindow& window, CameraPage& page, CameraServiceOptions options)
    : QObject(&window), window_(window), page_(page), live_(new LiveSignal(std::move(options), this)) {
    // Queued delivery runs these slots later from the event loop, so a frame or error can arrive
    // after its run was replaced; both slots compare generations for that reason.
    connect(live_, &LiveSignal::frame, this, &CameraController::display_frame, Qt::QueuedConnection);
    connect(live_, &LiveSignal::error, this, &CameraController::camera_error, Qt::QueuedConnection);
    connect(&page_, &CameraPage::refresh_requested, this, [this] { enumerate_cameras(); });
    connect(&page_, &CameraPage::start_requested, this, [this] { start_camera(); });
    connect(&page_, &CameraPage::stop_requested, this, [this] { stop_camera(); });
    connect(&page_, &CameraPage::video_file_requested, this, [this] { open_video_file(); });
    // Needs live_ and the page's list, so it comes once both exist.
    enumerate_cameras();
}

void CameraController::enumerate_cameras() {
    QComboBox* choice = page_.camera_choice();
    const int current = choice->currentIndex();
    std::string remembered;
    // The current choice wins over the saved one. At first the list is empty and the index is -1;
    // with the "No camera devices detected" row the index is 0 but devices_ is empty. Both cases
    // fall through to the saved id.
    if (current >= 0 && current < static_cast<int>(devices_.size())) {
        remembered = devices_[static_cast<std::size_t>(current)].id;
    } else if (const auto it = window_.config().settings.find("camera_device_id");
               it != window_.config().settings.end() && it->is_string()) {
        remembered = it->get<std::string>();
    }
    choice->clear();
    try {
        devices_ = live_->devices();
    } catch (const std::exception& error) {
        // Emptying the records keeps them in step with the list, which was cleared above, and
        // leads to the placeholder row below.
        devices_.clear();
        window_.show_status(QString::fromStdString(error.what()));
    }
    for (const DeviceRecord& device : devices_) choice->addItem(QString::fromStdString(device.name), device.index);
    // The last record with the remembered id stays selected, wherever it moved in the list.
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        if (devices_[i].id == remembered) choice->setCurrentIndex(static_cast<int>(i));
    }
    // This row carries no item data, unlike the device rows; start_camera tells by that that there
    // is nothing to start.
    if (devices_.empty()) choice->addItem("No camera devices detected");
}

void CameraController::start_camera() {
    if (live_->running()) return;
    if (!page_.camera_choice()->currentData().isValid()) {
        window_.alert("No camera found. Connect a camera and refresh devices.");
        return;
    }
    ConsentDialog dialog(&window_);
    if (dialog.exec() != QDialog::Accepted) return;
    // The choice reaches the run as an argument, while the stored setting is put back to false.
    const bool retain_video = dialog.retain()->isChecked();
    // The raw-video opt-in is never remembered across camera starts.
    window_.config().settings["retain_video"] = false;
    try {
        window_.config().save();
    } catch (const std::exception& error) {
        // A failed save is reported but does not hold back the start, since the consent has
        // already been given.
        window_.alert(QString::fromStdString(error.what()));
    }
    activate_camera(retain_video);
}

// Asks for no consent itself: the caller must have obtained it and passes the recording choice on.
void CameraController::activate_camera(bool retain_video) {
    const int index = page_.camera_choice()->currentIndex();
    if (index < 0 || index >= static_cast<int>(devices_.size())) return;
    const DeviceRecord& device = devices_[static_cast<std::size_t>(index)];
    // The separator must match the page's items. "1280 × 720" splits into 1280 and 720; a part
    // that is missing would become 0 through value() and toInt().
    const QStringList size = page_.resolution()->currentText().split(" × ");
    const int width = size.value(0).toInt();
    const int height = size.value(1).toInt();
    const int fps = page_.fps()->currentText().toInt();
    try {
        // Settings and the session record are touched after this succeeds, so a camera that fails
        // to open leaves both as they were.
        live_->start(device, width, height, fps, retain_video);
    } catch (const std::exception& error) {
        window_.alert(QString::fromStdString(error.what()));
        return;
    }
    window_.session().record_camera_restart(device, width, height, fps, retain_video);
    Json& settings = window_.config().settings;
    settings["camera_device_id"] = device.id;
    settings["camera_resolution"] = page_.resolution()->currentText().toStdString();
    settings["camera_fps"] = page_.fps()->currentText().toStdString();
    try {
        window_.config().save();
    } catch (const std::exception& error) {
        // The camera is already running here, so a failed save costs the remembered choice and not
        // the run.
        window_.show_status(QString::fromStdString(error.what()));
    }
    page_.show_preview_text("Opening " + QString::fromStdString(device.name) + "…");
    page_.ready_label()->setText("Connecting camera");
    window_.camera_indicator()->setText("● Camera starting");
    // Stays disabled until refresh sees that the run is over, or until stop_camera or camera_error
    // enables it again.
    page_.enable_camera()->setEnabled(false);
}

void CameraController::stop_camera() {
    // Pausing before the stop means a running session already has its pause request, with this
    // reason, when the frames cease.
    pause_camera_session("Camera stopped. Restart it to resume this session.");
    try {
        live_->stop();
    } catch (const std::exception& error) {
        // A chunk that could not be written is lost alone; the camera is off either way.
        window_.show_status(QString::fromStdString(error.what()));
    }
    page_.enable_camera()->setEnabled(true);
    window_.camera_indicator()->setText("○ Camera off");
    page_.show_preview_text("Camera is off");
}

void CameraController::pause_camera_session(const QString& reason) {
    SessionController& session = window_.session();
    ExperimentWorker* worker = session.worker();
    // worker_running() is tested before the worker is dereferenced. A simulated session does not
    // depend on the camera, so losing the signal leaves it running.
    if (session.worker_running() && !worker->simulated()) worker->pause(reason);
}

void CameraController::display_frame(const QImage& image, quint64 generation) {
    // A frame of run 3 that is delivered once run 4 has begun is dropped here. The state test
    // keeps a late frame from covering the text shown for a stopped or reconnecting camera.
    if (generation != live_->generation() || text_of(live_->quality(), "state") != "streaming") return;
    QLabel* preview = page_.preview();
    // Skips the costly smooth scaling while the page is not on view.
    if (!preview->isVisible()) return;
    preview->setPixmap(QPixmap::fromImage(image.scaled(preview->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

void CameraController::camera_error(const QString& message, quint64 generation) {
    // An error left over from an earlier run must not pause the session or relabel the current
    // one.
    if (generation != live_->generation()) return;
    window_.show_status(message);
    page_.ready_label()->setText("Camera unavailable");
    page_.enable_camera()->setEnabled(true);
    page_.show_preview_text("Camera unavailable\n\n" + message);
    pause_camera_session(message);
}

void CameraController::refresh(const LiveSignal::Tick& tick) {
    if (!live_->exists()) return;
    const Json quality = live_->quality();
    const QString state = text_of(quality, "state");
    const QString error = text_of(quality, "error");
    // A missing or non-boolean "active" compares unequal to true and so counts as inactive.
    const bool active = quality.value("active", Json(false)) == Json(true);
    const bool interrupted = state == "failed" || state == "interrupted" || state == "reconnecting";
    const bool captured = quality.value("captured_frames", Json(0)).is_number() &&
                          quality.value("captured_frames", Json(0)).get<double>() > 0;

    const bool file = live_->video_file().is_object();
    // The first matching case wins. An active run without an error in state "reconnecting" with
    // 120 captured frames reads "● Camera reconnecting", because interruption is tested before the
    // frame count.
    window_.camera_indicator()->setText(!error.isEmpty() || !active ? (file ? "○ Video file ended" : "○ Camera off")
                                        : interrupted               ? "● Camera reconnecting"
                                        : captured                  ? (file ? "● Video file playing" : "● Camera active")
                                                                    : "● Camera starting");
    const QString status = text_of(quality, "recoverable_status");
    // With an error set, the preview is left alone so that the message from camera_error stays
    // readable.
    if (interrupted && error.isEmpty()) {
        page_.show_preview_text(status.isEmpty() ? "Waiting for fresh camera frames…" : status);
    }
    if (interrupted || !active) {
        SessionController& session = window_.session();
        // The paused test keeps later ticks from asking for the same pause again.
        if (session.session_active() && !session.paused()) {
            // No status and no error means that the signal simply ended, which for a video file is
            // worth a ledger entry before the pause.
            if (status.isEmpty() && error.isEmpty()) record_video_file_end();
            pause_camera_session(!status.isEmpty() ? status : !error.isEmpty() ? error : signal_lost_text());
        }
    }
    // Lets the user start again after a run that ended by itself, without pressing stop first.
    page_.enable_camera()->setEnabled(!live_->running());
    page_.quality_text()->setText(quality_checklist(quality));
    page_.ready_label()->setText(!error.isEmpty()                 ? "Camera unavailable"
                                 : !active                        ? "Camera is off"
                                 : interrupted                    ? "Reconnecting camera"
                                 : !captured                      ? "Connecting camera"
                                 : tick.readiness.usable          ? "Ready for collection"
                                                                  : "Improve camera quality");
    page_.quality_hint()->setText(tick.readiness.detail);
}

}  // namespace tavrin::ui
