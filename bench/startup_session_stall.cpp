/*
 * Runs one simulated session through the real main window and measures how responsive the GUI
 * thread stays. A precise timer records its own lateness, an application-wide event filter stamps
 * the first paints of the progress bar and the result dialog, and a slot on the worker's thread
 * stamps completion. A polling timer waits for the painted result dialog, or another modal window,
 * and ends the local event loop. The stamps, zero while unset, are then turned into spans.
 * Observers are connected before the start button is clicked, so no early event is missed.
 */
#include "startup_session_stall.hpp"

#include "config/app_config.hpp"
#include "core/clock.hpp"
#include "experiments/experiment_worker.hpp"
#include "semantics/vocabulary.hpp"
#include "storage/research_store.hpp"
#include "ui/dialogs/result_dialog.hpp"
#include "ui/main_window.hpp"
#include "ui/pages/experiments_page.hpp"
#include "ui/session/session_controller.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <stdexcept>

namespace tavrin::bench {

namespace {

// Both the timer's interval and the amount taken off each measured gap, so the two cannot drift
// apart.
constexpr int kTickMs = 10;

// A child process that spins on one core until it is killed.
class BusyChild {
public:
    // The child never leaves this constructor, so it runs no Qt code and no destructors copied
    // from the parent. The volatile counter keeps the compiler from dropping the endless loop.
    BusyChild() : pid_(::fork()) {
        if (pid_ < 0) throw std::runtime_error("could not start the busy child process");
        if (pid_ == 0) {
            volatile std::uint64_t spin = 0;
            for (;;) spin = spin + 1;
        }
    }
    // Waiting after the kill reaps the child, which would otherwise stay as a zombie.
    ~BusyChild() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // A copy would kill and reap the same process id a second time.
    BusyChild(const BusyChild&) = delete;
    BusyChild& operator=(const BusyChild&) = delete;

private:
    pid_t pid_;
};

// The processor time of one thread, readable from any thread.
class ThreadCpuClock {
public:
    // Binds to the constructing thread, so the object must be created on the thread to be
    // measured; `now_ns` may then be called elsewhere.
    ThreadCpuClock() { ::pthread_getcpuclockid(::pthread_self(), &clock_); }
    std::int64_t now_ns() const {
        timespec now{};
        ::clock_gettime(clock_, &now);
        return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
    }

private:
    clockid_t clock_{};
};

// Notes the monotonic time of the first paint of a watched widget, or of the first paint of any
// result dialog, once armed.
class PaintWatch : public QObject {
public:
    ThreadCpuClock gui_cpu;
    std::int64_t progress_paint_ns = 0;
    std::int64_t result_paint_ns = 0;
    std::int64_t progress_paint_cpu_ns = 0;
    std::int64_t result_paint_cpu_ns = 0;
    QWidget* progress = nullptr;
    bool armed = false;

protected:
    // Runs before the widget handles the event, so a stamp marks the start of the first paint.
    // Returning false lets every event go on to its receiver.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (armed && event->type() == QEvent::Paint) {
            if (watched == progress && progress_paint_ns == 0) {
                progress_paint_ns = monotonic_ns();
                progress_paint_cpu_ns = gui_cpu.now_ns();
            }
            if (result_paint_ns == 0 && qobject_cast<ui::ResultDialog*>(watched)) {
                result_paint_ns = monotonic_ns();
                result_paint_cpu_ns = gui_cpu.now_ns();
            }
        }
        return false;
    }
};

}  // namespace

SessionResponsiveness session_responsiveness(const std::filesystem::path& scratch, int probes, bool busy) {
    AppConfig config(scratch / (busy ? "stall-data-busy" : "stall-data"));
    config.settings["onboarded"] = true;
    ResearchStore store(config.data_dir);
    ui::MainWindow window(config, store, Vocabulary::load());
    window.resize(1440, 900);
    window.show();
    ui::ExperimentsPage* page = window.experiments_page();
    page->select_source("simulation");
    page->candidate_count()->setValue(page->candidate_count()->maximum());
    page->probe_count()->setValue(probes);
    PaintWatch paints;
    paints.progress = page->progress();
    QApplication::instance()->installEventFilter(&paints);

    SessionResponsiveness measured;
    // Held as a local so that the child also ends when a check below throws.
    std::optional<BusyChild> child;
    if (busy) child.emplace();
    QElapsedTimer since_tick;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(kTickMs);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        // The gap since the previous tick less the interval: 37 ms gives a stall of 27 ms, and 9.8
        // ms gives 0 rather than a negative value.
        measured.stalls_ms.push_back(std::max(0.0, static_cast<double>(since_tick.nsecsElapsed()) / 1e6 - kTickMs));
        since_tick.start();
    });
    // Atomic because the worker's thread writes them and the GUI thread reads them.
    std::atomic<std::int64_t> completed_ns{0};
    std::atomic<std::int64_t> completed_cpu_ns{0};
    std::int64_t pressed_ns = 0;
    std::int64_t pressed_cpu_ns = 0;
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
        // An unpainted result dialog is left open for the next poll, 20 ms later.
        if (!failure.isEmpty() || paints.result_paint_ns != 0) {
            ticker.stop();
            watch.stop();
            modal->close();
            until_done.quit();
        }
    });
    // The completion time is taken on the worker's thread, as it emits.
    QObject::connect(&window.session(), &ui::SessionController::worker_created, [&](ExperimentWorker* worker) {
        QObject::connect(
            worker, &ExperimentWorker::completed, worker,
            [&] {
                completed_ns = monotonic_ns();
                completed_cpu_ns = paints.gui_cpu.now_ns();
            },
            Qt::DirectConnection);
    });
    // Fires once `until_done` is running. The clocks start before the click, so work done inside
    // the click handler counts towards the first tick's lateness.
    QTimer::singleShot(0, [&] {
        since_tick.start();
        ticker.start();
        watch.start(20);
        paints.armed = true;
        pressed_ns = monotonic_ns();
        pressed_cpu_ns = paints.gui_cpu.now_ns();
        page->start_button()->click();
    });
    until_done.exec();
    QApplication::instance()->removeEventFilter(&paints);
    // Failures are thrown after the loop because Qt does not support exceptions passing through
    // its event loop.
    if (!failure.isEmpty()) throw std::runtime_error("the session ended with " + failure.toStdString());
    if (measured.stalls_ms.empty()) throw std::runtime_error("the session ended before the GUI thread ticked");
    if (paints.progress_paint_ns == 0 || completed_ns == 0) throw std::runtime_error("the session was not observed");
    // Nanoseconds to milliseconds: a paint 45,000,000 ns after the press gives 45 ms. If the GUI
    // thread used 12 ms of processor time in that span, the other 33 ms were waiting.
    measured.start_to_progress_paint_ms = static_cast<double>(paints.progress_paint_ns - pressed_ns) / 1e6;
    measured.finish_to_result_ms = static_cast<double>(paints.result_paint_ns - completed_ns) / 1e6;
    measured.start_to_progress_paint_gui_cpu_ms = static_cast<double>(paints.progress_paint_cpu_ns - pressed_cpu_ns) / 1e6;
    measured.finish_to_result_gui_cpu_ms = static_cast<double>(paints.result_paint_cpu_ns - completed_cpu_ns) / 1e6;
    return measured;
}

}  // namespace tavrin::bench
