/*
 * Exports sessions to files and tells the user where they went. Each export runs inside guarded,
 * hands the window's store to a writer and puts the resulting path in the status line. The table,
 * XDF and summary exports choose names under exports_dir and open the file or its folder; the
 * derived-feature export leaves the location to the store and opens nothing.
 */
#include "ui/pages/session_exports.hpp"

#include "core/clock.hpp"
#include "research/session_xdf.hpp"
#include "research/summary_page.hpp"
#include "research/trial_table_export.hpp"
#include "storage/research_store.hpp"
#include "ui/main_window.hpp"

#include <QDesktopServices>
#include <QUrl>

#include <exception>
#include <filesystem>
#include <functional>

namespace tavrin::ui {

namespace fs = std::filesystem;

namespace {

QString text_of(const fs::path& path) { return QString::fromStdString(path.string()); }

// fromLocalFile treats the text as a path, so a space or "#" in a folder name is not read as URL
// syntax.
void open_path(const fs::path& path) { QDesktopServices::openUrl(QUrl::fromLocalFile(text_of(path))); }

fs::path exports_dir(MainWindow& window) { return window.store().data_dir() / "exports"; }

// Runs one export; any failure (a file-system error, a session deleted meanwhile) is an alert.
void guarded(MainWindow& window, const std::function<void()>& work) {
    // The work runs before this function returns, which is why callers can capture their arguments
    // by reference.
    try {
        work();
    } catch (const std::exception& error) {
        window.alert(QString::fromStdString(error.what()));
    }
}

// "20261215T024508Z" from the store's UTC text.
std::string compact_utc_now() {
    std::string stamp;
    // The first 19 characters hold the date and time to the second. Colons are dropped as well as
    // hyphens because Windows does not allow them in file names.
    for (const char c : utc_now_text().substr(0, 19)) {
        if (c != '-' && c != ':') stamp += c;
    }
    return stamp + "Z";
}

// Stops at the first match: "window_0001.npz" counts, "window_0001.json" does not. A folder that
// cannot be read gives false.
bool has_window_files(const fs::path& session_dir) {
    std::error_code error;
    for (fs::directory_iterator it(session_dir, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("window_", 0) == 0 && it->path().extension() == ".npz") return true;
    }
    return false;
}

}  // namespace

void export_trial_table(MainWindow& window, const std::vector<std::string>& session_ids) {
    // An empty selection ends here without a message; otherwise it would go on to a
    // "trials_0_sessions" file name.
    if (session_ids.empty()) return;
    guarded(window, [&] {
        // Three sessions give "trials_3_sessions_20261215T024508Z.csv"; the time keeps later
        // exports of equally many sessions apart. A single session has a fixed name, so exporting
        // it again targets the same file.
        const std::string name = session_ids.size() == 1
                                     ? session_ids.front() + "_trials.csv"
                                     : "trials_" + std::to_string(session_ids.size()) + "_sessions_" + compact_utc_now() + ".csv";
        // Qualified because the function being defined here has the same name in the inner
        // namespace.
        const TrialTableExport written = tavrin::export_trial_table(window.store(), session_ids, exports_dir(window) / name);
        window.show_status(QString("Trial table saved: %1 (%2 trials, codebook beside it)")
                               .arg(text_of(written.table))
                               .arg(written.rows));
        // Opens the folder, not the table, since the codebook lies beside it.
        open_path(written.table.parent_path());
    });
}

void export_session_xdf(MainWindow& window, const std::string& session_id) {
    guarded(window, [&] {
        const SessionXdfExport written =
            tavrin::export_session_xdf(window.store(), session_id, exports_dir(window) / (session_id + ".xdf"));
        QString status = "XDF saved: " + text_of(written.path);
        // The writer's note is added only when there is one, so the status does not end in a bare
        // separator.
        if (!written.note.empty()) status += " · " + QString::fromStdString(written.note);
        window.show_status(status);
        open_path(written.path.parent_path());
    });
}

void export_session_summary(MainWindow& window, const std::string& session_id) {
    guarded(window, [&] {
        const fs::path path = export_summary(window.store(), session_id, exports_dir(window) / (session_id + "_summary.html"));
        open_path(path);
        window.show_status("Summary saved: " + text_of(path));
    });
}

void export_derived_features(MainWindow& window, const std::string& session_id) {
    guarded(window, [&] {
        // Checked before the store is asked to export, so a session without window files leaves
        // nothing on disk. The return below leaves only the lambda.
        if (!has_window_files(window.store().session_dir(session_id))) {
            window.alert("This session has no derived feature files (response windows) to export; nothing was saved.");
            return;
        }
        const fs::path path = window.store().export_session(session_id, "json", true);
        window.show_status("Explicit derived-feature export saved beside " + text_of(path));
    });
}

}  // namespace tavrin::ui
