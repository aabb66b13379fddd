/*
 * Drives whole synthetic sessions through the main window, from the button press to the result
 * dialog, and compares what the window shows with what the store holds. A press on start only
 * locks the window; a preparation step then runs from the event loop, creates the session and
 * starts a worker thread, and the end of the worker restores the window and opens the dialog.
 * Since that dialog is modal, each test that expects one sets up its closing handler before
 * pressing start. The remaining tests stop or close the window at different points of this path.
 */
#include "core/files.hpp"
#include "experiments/experiment_worker.hpp"
#include "experiments/protocol.hpp"
#include "ui/dialogs/result_dialog.hpp"
#include "ui/pages/experiments_page.hpp"
#include "ui/pages/home_page.hpp"
#include "ui/session/session_controller.hpp"
#include "ui_support.hpp"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace tavrin;
using namespace tavrin::test;
using namespace tavrin::ui;

namespace {

// What the interface shows at one moment of a session.
struct Locks {
    bool start = false;
    bool stop = false;
    bool pause = false;
    // Read from the mode selector, which stands for the whole group of setup controls.
    bool setup = false;
    bool participant = false;
    // The number of navigation entries that can be clicked: 0 during a session, the page count
    // otherwise.
    int navigation_enabled = 0;
};

// Takes a snapshot of the window, which the tests can compare later when the window itself has
// moved on. It also checks that the other setup controls agree with the mode selector, so each
// call is a test in itself.
Locks locks_of(MainWindow& window) {
    ExperimentsPage* page = window.experiments_page();
    Locks locks{page->start_button()->isEnabled(), page->stop_button()->isEnabled(),
                page->pause_button()->isEnabled(), page->mode_box()->isEnabled(),
                window.participant_box()->isEnabled(), 0};
    for (QPushButton* entry : window.nav()) locks.navigation_enabled += entry->isEnabled() ? 1 : 0;
    // Every setup control follows the mode selector.
    for (QWidget* control : std::initializer_list<QWidget*>{page->source_box(), page->strategy_box(),
                                                            page->candidate_count(), page->probe_count(),
                                                            page->protocol_button()}) {
        EXPECT_EQ(control->isEnabled(), locks.setup);
    }
    return locks;
}

// Picks a home page card by the place of its button among those with the same caption. An index
// outside the list gives a null pointer, because value returns a default there.
QPushButton* card_button(HomePage* home, int index) {
    QList<QPushButton*> opens;
    for (QPushButton* found : home->findChildren<QPushButton*>()) {
        if (found->text() == "Open  →") opens.append(found);
    }
    return opens.value(index);
}

// The result dialog's title and texts, then closed with Escape.
struct SeenResult {
    QString title;
    QStringList texts;
    Locks locks;
};

// Sets up the handler that reads and closes the next dialog, and returns at once. The locks are
// read while the dialog is still open, to prove that the window was restored before it appeared. A
// title that is no longer empty tells the waiting test that the dialog came. The window is held by
// reference and must outlive the handler.
void close_result_dialog(MainWindow& window, std::shared_ptr<SeenResult> seen) {
    on_next_modal(
        [&window, seen](QWidget* modal) {
            seen->title = modal->windowTitle();
            for (const QLabel* found : modal->findChildren<QLabel*>()) seen->texts.append(found->text());
            seen->locks = locks_of(window);
            QTest::keyClick(modal, Qt::Key_Escape);
        },
        120000);
}

class SessionWorkflowTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.show();
        // Focus and clicks need a window that is really on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // A small vocabulary, which the first test finds again as 200 in the stored protocol.
        page->candidate_count()->setValue(200);
    }

    // The two members below refer to objects inside the fixture and are initialised in this order,
    // so the fixture has to stay first.
    WindowFixture fixture;
    MainWindow& window = fixture.window();
    ExperimentsPage* page = window.experiments_page();
};

TEST_F(SessionWorkflowTest, SyntheticPreviewRunsOnTheWorkerToTheResultDialog) {
    page->probe_count()->setValue(20);
    auto seen = std::make_shared<SeenResult>();
    close_result_dialog(window, seen);
    // The click on the card is enough to start: no button on the experiments page is pressed.
    QTest::mouseClick(card_button(window.home_page(), 2), Qt::LeftButton);

    // Locked while it runs; a synthetic session never offers pause.
    ExperimentWorker* worker = started_worker(window);
    ASSERT_NE(worker, nullptr);
    EXPECT_TRUE(worker->simulated());
    EXPECT_EQ(worker->mode(), "evaluation");
    EXPECT_EQ(window.stack()->currentIndex(), MainWindow::Experiments);
    const Locks running = locks_of(window);
    EXPECT_FALSE(running.start);
    EXPECT_TRUE(running.stop);
    EXPECT_FALSE(running.pause);
    EXPECT_FALSE(running.setup);
    EXPECT_FALSE(running.participant);
    EXPECT_EQ(running.navigation_enabled, 0);
    EXPECT_EQ(page->message()->text(), "SYNTHETIC DEMO · Generating artificial responses");
    EXPECT_EQ(page->progress()->maximum(), 20);
    // The one click started a session: the status line says which, and with what.
    EXPECT_EQ(window.status_line()->text(), "Synthetic evaluation demo started with the saved protocol: field, 20 probes");
    QStringList progress_messages;
    // The page is the context object, so the lambda runs in the page's thread, where labels may be
    // read, although the signal comes from the worker.
    QObject::connect(worker, &ExperimentWorker::progress, page,
                     [&] { progress_messages.append(page->message()->text()); });

    ASSERT_TRUE(wait_until([&] { return !seen->title.isEmpty(); }, 120000));
    // When the dialog has been seen, the thread has already ended.
    EXPECT_FALSE(worker->isRunning());

    // The dialog opens on a restored interface; the notice decides the start button.
    EXPECT_EQ(seen->title, "Tavrin · Session result");
    EXPECT_TRUE(seen->texts.contains("SYNTHETIC DEMO · NO PARTICIPANT MEASUREMENT"));
    EXPECT_TRUE(seen->locks.start);
    EXPECT_FALSE(seen->locks.stop);
    EXPECT_FALSE(seen->locks.pause);
    EXPECT_TRUE(seen->locks.setup);
    EXPECT_TRUE(seen->locks.participant);
    EXPECT_EQ(seen->locks.navigation_enabled, MainWindow::kPageCount);
    // Without this check the loop below would also pass when no progress had been reported.
    ASSERT_FALSE(progress_messages.isEmpty());
    for (const QString& text : progress_messages) EXPECT_TRUE(text.startsWith("SYNTHETIC DEMO · ")) << text.toStdString();

    // One participant was created for it and the session is stored complete.
    const Json participants = fixture.store().participants();
    ASSERT_EQ(participants.size(), 1u);
    EXPECT_EQ(window.selected_participant(), participants[0]["id"].get<std::string>());
    const Json sessions = fixture.store().sessions();
    ASSERT_EQ(sessions.size(), 1u);
    const std::string id = sessions[0]["id"].get<std::string>();
    // The window, the worker and the store have to name the same session.
    EXPECT_EQ(window.session().current_session(), id);
    EXPECT_EQ(*worker->session_id(), id);
    const Json session = fixture.store().session(id);
    EXPECT_EQ(session["status"], "complete");
    EXPECT_TRUE(session["simulated"].get<bool>());
    // The protocol stored with the session holds the values from the controls, 200 from SetUp and
    // 20 from above.
    EXPECT_EQ(session["metadata"]["protocol"]["vocabulary_size"], 200);
    EXPECT_EQ(session["metadata"]["protocol"]["max_probes"], 20);
    EXPECT_EQ(page->message()->text(), "Synthetic demo saved · No participant word or camera signal was measured");
    EXPECT_EQ(page->progress()->value(), 20);
    // The bar is full at 20, but the count in its text comes from the stored result.
    EXPECT_EQ(page->progress()->format(),
              QString("Complete · %1 probes").arg(session["result"]["trials"].get<long long>()));
    // The controls became the remembered working protocol.
    EXPECT_EQ(fixture.config().settings["protocol"]["max_probes"], 20);
}

// The calibration preset is the session's protocol, never the user's working one. The synthetic
// source runs the calibration here: the camera is not what decides what is remembered.
TEST_F(SessionWorkflowTest, ACalibrationSessionLeavesTheStoredWorkingProtocolAsTheUserLeftIt) {
    // Values chosen so that they can be told apart from what the session uses: 70 probes here
    // against 20 on the page.
    Json working = Protocol().to_dict();
    working["strategy"] = "adaptive";
    working["max_probes"] = 70;
    working["response_ms"] = 1800;
    fixture.config().settings["protocol"] = working;
    // Saved first, so that the file compared at the end exists before the session starts.
    fixture.config().save();

    // Switches the page to calibration mode; the source and probe count are changed only after
    // this.
    window.session().prepare_personal_model();
    ASSERT_EQ(page->mode(), "calibration");
    page->select_source("simulation");
    page->probe_count()->setValue(20);
    auto seen = std::make_shared<SeenResult>();
    close_result_dialog(window, seen);
    QTest::mouseClick(page->start_button(), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return !seen->title.isEmpty(); }, 120000));

    const Json sessions = fixture.store().sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]["mode"], "calibration");
    EXPECT_EQ(fixture.config().settings["protocol"], working);
    // The copy in memory and the one on disk are compared separately, since either could be
    // overwritten without the other.
    EXPECT_EQ(Json::parse(read_file(fixture.data_dir() / "settings" / "preferences.json"))["protocol"], working);
}

TEST_F(SessionWorkflowTest, StopEndsTheSessionAbortedWithItsDialog) {
    // With 1000 probes the run is long enough to be stopped before it finishes.
    page->probe_count()->setValue(1000);
    page->select_source("simulation");
    auto seen = std::make_shared<SeenResult>();
    close_result_dialog(window, seen);
    QTest::mouseClick(page->start_button(), Qt::LeftButton);
    ASSERT_TRUE(window.session().session_active());
    // A second press while the worker runs starts nothing.
    window.session().start_session();
    // No wait stands between the start press and this one, so the stop may come while the session
    // is still being prepared. A session is stored as aborted all the same, and its dialog opens.
    QTest::mouseClick(page->stop_button(), Qt::LeftButton);

    ASSERT_TRUE(wait_until([&] { return !seen->title.isEmpty(); }, 120000));
    const Json sessions = fixture.store().sessions();
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]["status"], "aborted");
    // The dialog says how far the stopped session got instead of a count of 0.
    const long long trials = fixture.store().trial_event_count(sessions[0]["id"].get<std::string>());
    EXPECT_TRUE(seen->texts.contains(QString("Stopped after %1 probes · no prediction · data kept").arg(trials)))
        << seen->texts.join(" | ").toStdString();
    EXPECT_FALSE(window.session().session_active());
    EXPECT_EQ(seen->locks.navigation_enabled, MainWindow::kPageCount);
    // The first 8 characters are the length of the word Complete, which a stopped session must not
    // show.
    EXPECT_NE(page->progress()->format().left(8), "Complete");
}

TEST_F(SessionWorkflowTest, TheStartPressOnlyLocksTheWindowAndThePreparationStartsTheWorker) {
    page->probe_count()->setValue(20);
    page->select_source("simulation");
    auto seen = std::make_shared<SeenResult>();
    close_result_dialog(window, seen);
    QTest::mouseClick(page->start_button(), Qt::LeftButton);
    // Before the event loop turns again: the window shows the running session, and the store,
    // the preferences file and the candidate vocabulary are left to the preparation.
    EXPECT_TRUE(window.session().preparing());
    // The session counts as preparing, but no worker exists until the event loop runs.
    EXPECT_EQ(window.session().worker(), nullptr);
    const Locks pressed = locks_of(window);
    EXPECT_FALSE(pressed.start);
    // Stop is already available, so a session can be cancelled before its worker starts.
    EXPECT_TRUE(pressed.stop);
    EXPECT_EQ(pressed.navigation_enabled, 0);
    // A second press while it is prepared starts nothing more.
    window.session().start_session();

    // Waiting for the worker lets the event loop run, and with it the preparation.
    ExperimentWorker* worker = started_worker(window);
    ASSERT_NE(worker, nullptr);
    ASSERT_TRUE(wait_until([&] { return !seen->title.isEmpty(); }, 120000));
    const Json sessions = fixture.store().sessions();
    // The extra start call above would show up here as a second session.
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]["status"], "complete");
    // The participant shown in the window is the one the session was stored under.
    EXPECT_EQ(window.participant_box()->currentText().toStdString(), sessions[0]["participant_id"]);
    EXPECT_EQ(Json::parse(read_file(fixture.data_dir() / "settings" / "preferences.json"))["protocol"]["max_probes"], 20);
}

TEST_F(SessionWorkflowTest, ClosingWhileASessionIsPreparedStartsNothing) {
    page->select_source("simulation");
    QTest::mouseClick(page->start_button(), Qt::LeftButton);
    ASSERT_TRUE(window.session().preparing());
    // The close is accepted while the preparation is still waiting in the event loop.
    EXPECT_TRUE(window.close());
    // Gives a preparation that was left waiting time to run, so that a worker, a dialog or a
    // stored session would be noticed below.
    process_events_for(300);
    EXPECT_EQ(window.session().worker(), nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(fixture.store().sessions().empty());
}

TEST_F(SessionWorkflowTest, ClosingDuringASessionStopsItFirstWithoutADialog) {
    // A long run, so that the worker is still busy when the window closes.
    page->probe_count()->setValue(1000);
    page->select_source("simulation");
    QTest::mouseClick(page->start_button(), Qt::LeftButton);
    ExperimentWorker* worker = started_worker(window);
    ASSERT_TRUE(worker->isRunning());

    EXPECT_TRUE(window.close());
    // Checked directly after close returns, without running events in between: close itself waits
    // until the worker has ended.
    EXPECT_FALSE(worker->isRunning());
    // The end of the worker is reported through the event loop, so a dialog opened by it would
    // appear only during this time.
    process_events_for(300);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    const Json sessions = fixture.store().sessions();
    ASSERT_EQ(sessions.size(), 1u);
    // Closing keeps the session in the store as aborted; it is not discarded.
    EXPECT_EQ(sessions[0]["status"], "aborted");
}

}  // namespace
