// The camera page's video-file source: a recorded video stands in for the camera, through the
// same camera service, preview, checklist and readiness. Sessions on it say so everywhere and
// stay out of the real conditions and of training.
#include "camera/video_file_info.hpp"
#include "experiments/experiment_worker.hpp"
#include "storage/research_store.hpp"
#include "ui/main_window.hpp"
#include "ui/pages/camera_controller.hpp"
#include "ui/pages/camera_page.hpp"
#include "ui/session/session_controller.hpp"

#include <QFileDialog>
#include <QLabel>
#include <QPushButton>

namespace tavrin::ui {

// Refuses while a run is going, so a file does not take over from a live camera unnoticed.
// Cancelling the chooser gives an empty name, and nothing happens.
void CameraController::open_video_file() {
    if (live_->running()) {
        window_.alert("Stop the camera before opening a video file.");
        return;
    }
    const QString chosen = QFileDialog::getOpenFileName(&window_, "Open a video file", QString(),
                                                        "Video files (*.avi *.mp4 *.mkv *.mov *.webm);;All files (*)");
    if (!chosen.isEmpty()) start_video_file(chosen.toStdString());
}

// The file's information is read before the run starts, and either step may throw. In that case
// the alert is shown, the page keeps its state and false is returned.
bool CameraController::start_video_file(const std::filesystem::path& file) {
    Json information;
    try {
        information = video_file_information(file);
        live_->start_file(file, information);
    } catch (const std::exception& error) {
        window_.alert(QString::fromStdString(error.what()));
        return false;
    }
    const QString name = QString::fromStdString(information["name"].get<std::string>());
    page_.show_preview_text("Opening video file " + name + "…");
    page_.ready_label()->setText("Connecting video file");
    window_.camera_indicator()->setText("● Video file starting");
    // The camera start stays blocked while the file plays; refresh enables it again when the run
    // is over.
    page_.enable_camera()->setEnabled(false);
    window_.show_status("Video file " + name +
                        " · sessions on it are kept out of the real conditions and of training");
    return true;
}

void CameraController::record_video_file_end() {
    const Json& file = live_->video_file();
    ExperimentWorker* worker = window_.session().worker();
    // Skips camera runs, a missing worker and a session without an id. The generation test allows
    // one entry per run: after run 5 is recorded, later ticks still at generation 5 return here.
    if (!file.is_object() || !worker || !worker->session_id() || file_end_recorded_ == live_->generation()) return;
    // Marked before the write, so an append that fails is reported once and not tried again on the
    // next tick.
    file_end_recorded_ = live_->generation();
    try {
        window_.store().append_event(*worker->session_id(), "video_file_ended",
                                     Json{{"video_file", file.value("name", Json(nullptr))},
                                          {"frames_read", live_->quality().value("captured_frames", Json(nullptr))},
                                          {"reason", signal_lost_text().toStdString()}});
    } catch (const std::exception& error) {
        window_.show_status(QString::fromStdString(error.what()));
    }
}

// Used both as the pause reason shown to the user and as the reason in the ledger entry, so the
// two agree.
QString CameraController::signal_lost_text() const {
    if (live_->video_file().is_object()) {
        return "The video file ended, as a camera that stopped. Press Esc to end the session.";
    }
    return "Camera stopped. Your session is paused.";
}

}  // namespace tavrin::ui
