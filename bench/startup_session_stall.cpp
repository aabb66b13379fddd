#include "startup_session_stall.hpp"

#include "config/app_config.hpp"
#include "experiments/experiment_worker.hpp"
#include "semantics/vocabulary.hpp"
#include "storage/research_store.hpp"
#include "ui/pages/experiments_page.hpp"
#include "ui/main_window.hpp"
#include "ui/dialogs/result_dialog.hpp"
#include "ui/session/session_controller.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QSpinBox>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <stdexcept>

namespace tavrin::bench {

namespace {

constexpr int kTickMs = 10;

}  // namespace

std::vector<double> session_event_loop_stalls(const std::filesystem::path& scratch, int probes) {
    AppConfig config(scratch / "stall-data");
    config.settings["onboarded"] = true;
    ResearchStore store(config.data_dir);
    ui::MainWindow window(config, store, Vocabulary::load());
    window.resize(1440, 900);
    window.show();
    ui::ExperimentsPage* page = window.experiments_page();
    page->select_source("simulation");
    page->candidate_count()->setValue(page->candidate_count()->maximum());
    page->probe_count()->setValue(probes);

    std::vector<double> stalls;
    QElapsedTimer since_tick;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(kTickMs);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        stalls.push_back(std::max(0.0, static_cast<double>(since_tick.nsecsElapsed()) / 1e6 - kTickMs));
        since_tick.start();
    });
    // The measurement runs from the press to the result dialog on screen, which it then closes;
    // any other window at the end (an alert) means the session failed.
    QEventLoop until_done;
    QString failure;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        ExperimentWorker* worker = window.session().worker();
        if (!worker || !worker->isFinished() || window.session().session_active()) return;
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal) return;
        if (!qobject_cast<ui::ResultDialog*>(modal)) failure = modal->windowTitle() + " instead of the result";
        ticker.stop();
        watch.stop();
        modal->close();
        until_done.quit();
    });
    QTimer::singleShot(0, [&] {
        since_tick.start();
        ticker.start();
        watch.start(50);
        page->start_button()->click();
    });
    until_done.exec();
    if (!failure.isEmpty()) throw std::runtime_error("the session ended with " + failure.toStdString());
    if (stalls.empty()) throw std::runtime_error("the session ended before the GUI thread ticked");
    return stalls;
}

}  // namespace tavrin::bench
