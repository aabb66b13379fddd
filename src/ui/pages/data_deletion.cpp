/*
 * Carries out the two bulk deletions as a chain of gates: nothing may be writing, the user
 * confirms, and the camera has stopped. Only then does the store remove anything, and a gate that
 * fails returns with the store untouched. Exceptions from the store end as alerts, and the success
 * status appears only after the whole deletion ran.
 */
#include "ui/pages/data_deletion.hpp"

#include "storage/research_store.hpp"
#include "ui/charts/live_signal.hpp"
#include "ui/main_window.hpp"
#include "ui/pages/camera_controller.hpp"
#include "ui/pages/experiments_page.hpp"
#include "ui/pages/models_page.hpp"
#include "ui/session/session_controller.hpp"

namespace tavrin::ui {

namespace {

// Stops the camera; false (after telling the participant) while its threads are still closing.
bool camera_stopped(MainWindow& window) {
    // The stop request alone proves nothing, so running() is read after it; on false the caller
    // must not delete.
    window.camera().stop_camera();
    if (!window.camera().live().running()) return true;
    window.alert("Camera shutdown is still pending. Try deletion again after it stops.");
    return false;
}

}  // namespace

bool deletion_refused(MainWindow& window) {
    // Either one is enough to refuse: with no session but a running job, the second half is false
    // and the alert is shown.
    if (!window.session().session_active() && !window.job_running()) return false;
    window.alert("Stop the session and let model training finish before deleting data.");
    return true;
}

void delete_raw_recordings(MainWindow& window) {
    if (window.session().session_active()) {
        window.alert("Stop the session before deleting its recordings.");
        return;
    }
    if (!window.confirm("Permanently delete all application-managed raw camera recordings and retained landmark "
                        "replay files?")) {
        return;
    }
    // Comes after the confirmation, so declining leaves the camera running.
    if (!camera_stopped(window)) return;
    try {
        for (const std::string& id : window.store().session_ids()) window.store().delete_recordings(id);
    } catch (const std::exception& error) {
        // A recording path the store refuses stops the deletion there; what was deleted stays deleted.
        window.alert(QString::fromStdString(error.what()));
        return;
    }
    window.show_status("Raw recordings deleted");
}

void delete_all_research_data(MainWindow& window) {
    if (deletion_refused(window)) return;
    if (!window.confirm("Permanently delete every participant, session, recording, model and app-managed research "
                        "export?")) {
        return;
    }
    if (!camera_stopped(window)) return;
    try {
        window.store().delete_all();
    } catch (const std::exception& error) {
        window.alert(QString::fromStdString(error.what()));
        return;
    }
    // Reached only when delete_all returned normally, so the pages are reloaded from the emptied
    // store.
    window.refresh_participants();
    window.refresh_sessions();
    window.models_page()->refresh_models();
    // The last session's summary on the guided-search page named data that is gone.
    window.experiments_page()->clear_outcome();
    window.show_status("All local research data deleted");
}

}  // namespace tavrin::ui
