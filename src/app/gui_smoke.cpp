/*
 * Checks a live main window from inside its own process and records the outcome as JSON plus
 * screenshots. Scheduling writes an initial document at once; a single-shot timer then runs the
 * checks, which fill a fresh document and throw at the first failure. The timer's handler turns
 * that exception into a failed status, writes the final document, closes the window and ends the
 * event loop. Order matters: the first grab and the background colour are taken before the code
 * navigates to other pages.
 */
#include "app/gui_smoke.hpp"

#include "app/self_test_result.hpp"
#include "config/app_config.hpp"
#include "config/brand.hpp"
#include "config/log.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "experiments/protocol.hpp"
#include "semantics/vocabulary.hpp"
#include "ui/main_window.hpp"
#include "ui/pages/experiments_page.hpp"
#include "ui/session/session_controller.hpp"
#include "ui/theme.hpp"

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

constexpr int kSnapshotDelayMs = 2000;

// For a result file run.json, the suffix "-camera" gives run-camera.png in the same folder, and an
// empty suffix gives run.png.
fs::path beside(const fs::path& result_path, const std::string& suffix) {
    return result_path.parent_path() / (result_path.stem().string() + suffix + ".png");
}

}  // namespace

void run_gui_smoke(const fs::path& result_path, ui::MainWindow& window, const Vocabulary& vocabulary, Json& result) {
    const QImage home = window.grab().toImage();
    require(home.save(QString::fromStdString(beside(result_path, "").string()), "PNG"),
            "Home screenshot could not be saved");
    // The grabbed image is in device pixels: at a ratio of 2, the logical point (230, 10) is read
    // at (460, 20).
    const qreal ratio = home.devicePixelRatio();
    const QString rendered =
        home.pixelColor(static_cast<int>(230 * ratio), static_cast<int>(10 * ratio)).name(QColor::HexRgb).toUpper();

    ui::ExperimentsPage* experiments = window.experiments_page();
    require(experiments->source().empty() && !experiments->start_button()->isEnabled(),
            "Session start must require an explicit usable signal source");
    require(window.isVisible() && window.stack()->count() == ui::MainWindow::kPageCount && vocabulary.size() == 20000,
            "Workspace pages or vocabulary did not initialize");
    const QString background = QString(palette_for(window.theme()).bg).toUpper();
    // The Dark and Light palettes are written in lower case; colours compare by value.
    require(rendered == background, "Rendered background does not match the selected theme");

    const std::pair<int, const char*> pages[] = {{ui::MainWindow::Experiments, "experiments"},
                                                 {ui::MainWindow::Camera, "camera"},
                                                 {ui::MainWindow::Atlas, "atlas"},
                                                 {ui::MainWindow::Settings, "settings"}};
    for (const auto& [index, name] : pages) {
        window.navigate(index);
        // Lets pending layout and paint events run, so the grab shows the page just selected.
        QApplication::processEvents();
        require(window.grab().toImage().save(
                    QString::fromStdString(beside(result_path, std::string("-") + name).string()), "PNG"),
                std::string(name) + " screenshot could not be saved");
    }

    const Protocol& protocol = window.session().protocol();
    Json options = Json::array();
    for (int i = 0; i < experiments->strategy_box()->count(); ++i) {
        options.push_back(experiments->strategy_box()->itemText(i).toStdString());
    }
    const std::string selected = experiments->strategy();
    // Provisional: the requirements at the end can still throw, and the caller then overwrites
    // this status while the other fields stay for diagnosis.
    result["status"] = "passed";
    result["visible"] = window.isVisible();
    result["pages"] = window.stack()->count();
    result["vocabulary"] = vocabulary.size();
    result["size"] = Json::array({window.width(), window.height()});
    result["signal_source_default"] = experiments->source().empty() ? Json(nullptr) : Json(experiments->source());
    result["start_requires_source"] = !experiments->start_button()->isEnabled();
    result["theme"] = window.theme();
    result["rendered_background"] = rendered.toStdString();
    result["stimulus_background"] = protocol.text("background");
    result["strategy_selected"] = selected;
    result["strategy_options"] = options;
    result["calibration_required"] = selected == "verified";

    Json strategies = Json::array();
    for (const char* name : STRATEGIES) strategies.push_back(name);
    // JSON arrays compare element by element, so the selector must list the strategies in the same
    // order, with none missing or extra.
    require(options == strategies, "The guided-search selector does not offer every valid strategy");
    require(selected == protocol.text("strategy"), "The selector did not adopt the protocol strategy");
    require(!result["calibration_required"].get<bool>(), "The default workflow still demands personal calibration");
}

void schedule_gui_smoke(const fs::path& result_path, QApplication& app, ui::MainWindow& window,
                        const Vocabulary& vocabulary) {
    const fs::path path = fs::absolute(result_path);
    // Written before the timer fires, so a process that dies during the delay still leaves a
    // document behind.
    write_self_test_result(path, self_test_document());
    // The window is the timer's context object, so the callback is dropped if the window is
    // destroyed first. The application and vocabulary are captured by reference and must outlive
    // the wait.
    QTimer::singleShot(kSnapshotDelayMs, &window, [path, &app, &window, &vocabulary] {
        Json result = self_test_document();
        try {
            run_gui_smoke(path, window, vocabulary, result);
        } catch (const std::exception& error) {
            Logger().exception("GUI smoke verification failed", error);
            result["status"] = "failed";
            result["error"] = error.what();
        }
        // Stays 1 when the final write throws, so checks that passed but could not be recorded
        // still count as a failure.
        int status = 1;
        try {
            status = write_self_test_result(path, result);
        } catch (const std::exception& error) {
            Logger().exception("GUI smoke verification failed", error);
        }
        window.close();
        app.exit(status);
    });
}

}  // namespace tavrin
