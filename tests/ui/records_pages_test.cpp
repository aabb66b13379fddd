/*
 * Drives the main window, its participants and dashboard pages and the store behind them, and
 * checks what a user would see: table cells, the status line, message boxes and exported files.
 * Each test builds its own WindowFixture, fills the store through the page or directly, and then
 * refreshes the window or changes a filter so that the tables pick the data up. Page methods are
 * called directly instead of through button clicks. A modal box blocks its caller, so
 * answer_next_box has to be armed before the action that opens the box.
 */
#include "records_support.hpp"
#include "ui_support.hpp"

#include "ui/charts/line_chart.hpp"
#include "ui/main_window.hpp"
#include "ui/pages/dashboard_page.hpp"
#include "ui/pages/participants_page.hpp"
#include "contracts/response_window.hpp"
#include "ui/pages/session_exports.hpp"
#include "ui/session/job.hpp"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <filesystem>

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using ui::DashboardPage;
using ui::MainWindow;
using ui::ParticipantsPage;

QString cell(QTableWidget* table, int row, int column) {
    const QTableWidgetItem* item = table->item(row, column);
    // A cell without an item reads "(none)", so it cannot be mistaken for one that holds empty
    // text.
    return item ? item->text() : QString("(none)");
}

TEST(ParticipantsPageTest, CreatesAutomaticAndChosenPseudonymsAndShowsRefusalsVerbatim) {
    WindowFixture fixture;
    MainWindow& window = fixture.window();
    ParticipantsPage& page = *window.participants_page();
    // With the name field empty the page picks the pseudonym itself, so two calls give P001 and
    // then P002.
    page.add_participant();
    page.add_participant();
    EXPECT_EQ(window.status_line()->text(), "Participant P002 created");
    EXPECT_EQ(window.selected_participant(), "P002");
    // The surrounding spaces must be trimmed: the participant is selected as "zeta", and the field
    // is cleared on success.
    page.new_pid()->setText("  zeta  ");
    page.add_participant();
    EXPECT_TRUE(page.new_pid()->text().isEmpty());
    EXPECT_EQ(window.selected_participant(), "zeta");
    ASSERT_EQ(page.participant_table()->rowCount(), 3);
    EXPECT_EQ(cell(page.participant_table(), 0, 0), "P001");
    // Ten characters fit a date written as year-month-day; the exact day is not compared because
    // it changes with each run.
    EXPECT_EQ(cell(page.participant_table(), 0, 1).size(), 10);
    EXPECT_EQ(cell(page.participant_table(), 0, 2), "0");

    // One name is refused for its inner space and the other because zeta already exists. Both must
    // raise a box and leave the table at three rows.
    for (const QString& refused : {QString("two words"), QString("zeta")}) {
        page.new_pid()->setText(refused);
        QString shown;
        answer_next_box(QMessageBox::Ok, &shown);
        page.add_participant();
        EXPECT_FALSE(shown.isEmpty()) << refused.toStdString();
        EXPECT_EQ(page.new_pid()->text(), refused);  // kept for correcting
    }
    EXPECT_EQ(page.participant_table()->rowCount(), 3);
}

TEST(ParticipantsPageTest, DeletionIsConfirmedWithNoAsDefaultAndFollowedByTheSelector) {
    WindowFixture fixture;
    MainWindow& window = fixture.window();
    ParticipantsPage& page = *window.participants_page();
    for (const char* id : {"alpha", "beta", "gamma"}) fixture.store().create_participant(std::string(id));
    window.refresh_participants();
    window.select_participant("beta");
    // Deletion acts on the selected table row. The rows are alpha, beta and gamma, so row 1 is
    // beta, which the question text below confirms.
    page.participant_table()->selectRow(1);

    // No clicks that button, while NoButton closes the box without choosing. Neither may count as
    // consent, so all three participants stay.
    for (const auto answer : {QMessageBox::No, QMessageBox::NoButton}) {
        QString question;
        answer_next_box(answer, &question);
        page.delete_participant();
        EXPECT_EQ(question, "Permanently delete beta, all of their sessions, raw recordings and local models?");
        EXPECT_EQ(fixture.store().participants().size(), 3u);
    }
    answer_next_box(QMessageBox::Yes);
    page.delete_participant();
    EXPECT_EQ(fixture.store().participants().size(), 2u);
    EXPECT_EQ(page.participant_table()->rowCount(), 2);
    EXPECT_EQ(window.selected_participant(), "alpha");  // the first remaining one

    page.participant_table()->clearSelection();
    page.delete_participant();  // no row: nothing asked, nothing deleted
    // Running the event loop gives delayed work a chance to happen before the count is checked.
    process_events_for(50);
    EXPECT_EQ(fixture.store().participants().size(), 2u);
}

TEST(ParticipantsPageTest, DeletionsAreRefusedWhileABackgroundJobRuns) {
    WindowFixture fixture;
    MainWindow& window = fixture.window();
    fixture.store().create_participant("P001");
    const std::string id = store_finished_session(fixture.store(), {});
    window.refresh_participants();
    window.refresh_sessions();
    window.participants_page()->participant_table()->selectRow(0);
    DashboardPage& dashboard = *window.dashboard_page();
    // Condition 4 is the mixed browser that lists sessions of every condition, so the row is there
    // whatever the session's mode.
    dashboard.data_filter()->setCurrentIndex(4);
    dashboard.session_table()->selectRow(0);
    ASSERT_EQ(dashboard.current_session(), id);

    // The flag is written by the test and polled by the job, hence atomic. It keeps the job
    // running until both deletions have been tried.
    std::atomic<bool> release{false};
    ASSERT_TRUE(window.start_job(new ui::Job(
        [&release](const ui::Job::Progress&) {
            while (!release) QThread::msleep(5);
            return Json::object();
        },
        nullptr)));
    const QString refusal = "Stop the session and let model training finish before deleting data.";
    // Deleting a participant and deleting a session go through different pages but must give the
    // same refusal.
    for (const auto& remove : {std::function<void()>([&] { window.participants_page()->delete_participant(); }),
                               std::function<void()>([&] { dashboard.delete_selected(); })}) {
        QString shown;
        answer_next_box(QMessageBox::Ok, &shown);
        remove();
        EXPECT_EQ(shown, refusal);
    }
    // The job holds a reference to release, so the test has to wait for it to end before that
    // local goes out of scope.
    release = true;
    while (window.job_running()) process_events_for(10);
    EXPECT_EQ(fixture.store().sessions().size(), 1u);
}

TEST(DashboardPageTest, ConditionsRowsAndAccuracyAgainstChance) {
    WindowFixture fixture;
    ResearchStore& store = fixture.store();
    store.create_participant("P001");
    store.create_participant("Q002");
    const std::string hit = store_finished_session(store, {.prediction = "tiger", .ranking = {"tiger"}, .target = "tiger"});
    // An abstention whose ranking leads with the target is still a miss.
    store_finished_session(store, {.prediction = nullptr, .ranking = {"otter", "seal"}, .target = "otter"});
    // This session is stored and listed but not scored. If it counted, condition 1 would read 3
    // trials and 66.7% instead of 2 trials and 50.0%.
    store_finished_session(store, {.prediction = "lion", .ranking = {"lion"}, .target = "lion",
                                   .metadata = {{"candidate_count", 20000}, {"test_fixture", true}}});
    store_finished_session(store, {.participant = "Q002", .simulated = true, .prediction = "fox", .ranking = {"fox"},
                                   .target = "fox"});
    // Created without a commit, this session stays running, which lets the table checks cover a
    // row with no result.
    const std::string running = store.create_session("Q002", "evaluation", false);
    MainWindow& window = fixture.window();
    DashboardPage& page = *window.dashboard_page();
    window.navigate(MainWindow::Dashboard);

    struct Case {
        int condition;
        int rows;
        QString metrics;
    };
    // The intervals match the Wilson score: one hit in two gives 9.5% to 90.5%, and one in one
    // gives 20.7% to 100%. Top-5 looks at the ranking, so the abstention counts there but not in
    // Top-1. A chance of 1 in 20000 is 0.005%, which prints as 0.0%.
    const std::vector<Case> cases = {
        {0, 1, "1 sessions · No scored predictions in this condition"},
        {1, 3,
         "2 trials   ·   Top-1 50.0%   ·   Top-5 100.0%   ·   Chance 0.0%   ·   95% CI 9.5%–90.5%"},
        {2, 0, "0 sessions · No scored predictions in this condition"},
        {3, 1, "1 trials   ·   Top-1 100.0%   ·   Top-5 100.0%   ·   Chance 0.0%   ·   95% CI 20.7%–100.0%"},
        {4, 5, "Mixed session browser · select a single condition to view accuracy"},
    };
    // The last case leaves condition 4 selected, and the row checks after the loop depend on that,
    // so a case added at the end would break them.
    for (const Case& c : cases) {
        page.data_filter()->setCurrentIndex(c.condition);
        EXPECT_EQ(page.session_table()->rowCount(), c.rows) << c.condition;
        EXPECT_EQ(page.dashboard_metrics()->text(), c.metrics) << c.condition;
    }

    // Newest first, the rows are the running session, fox, lion, the abstention and tiger, the
    // reverse of the order they were created in.
    QTableWidget* table = page.session_table();
    EXPECT_EQ(cell(table, 0, 0), "Q002");  // newest first
    EXPECT_EQ(cell(table, 0, 2), "CAMERA");
    EXPECT_EQ(cell(table, 0, 3), "0");  // trials recorded so far, though it has no result
    EXPECT_EQ(cell(table, 0, 4), "running");
    EXPECT_EQ(cell(table, 1, 2), "SIMULATED");
    EXPECT_EQ(cell(table, 1, 3), "3");
    EXPECT_EQ(cell(table, 1, 4), "fox");
    EXPECT_EQ(cell(table, 3, 4), "complete");  // the abstention
    // Sixteen characters with a space at index 10 fit a date followed by hours and minutes.
    EXPECT_EQ(cell(table, 4, 5).size(), 16);
    EXPECT_EQ(cell(table, 4, 5)[10], ' ');

    // Matching ignores case: "q002" finds both Q002 sessions, the running one and the simulated
    // one.
    page.session_filter()->setText("q002");
    EXPECT_EQ(table->rowCount(), 2);
    page.session_filter()->setText("TIGER");  // words of the result match too
    ASSERT_EQ(table->rowCount(), 1);
    EXPECT_EQ(page.displayed_session(0)["id"], hit);
    (void)running;
}

TEST(DashboardPageTest, SelectionDrawsEntropyAndSurvivesFiltering) {
    WindowFixture fixture;
    fixture.store().create_participant("P001");
    const std::string id = store_finished_session(fixture.store(), {.entropies = {9.5, 7.0, 4.25}});
    store_finished_session(fixture.store(), {.mode = "evaluation"});
    MainWindow& window = fixture.window();
    DashboardPage& page = *window.dashboard_page();
    page.data_filter()->setCurrentIndex(4);
    // The row is looked up by id because the order puts newer sessions first. A missing session
    // gives -1, and the current_session check below then fails.
    const int row = [&] {
        for (std::size_t r = 0; r < page.displayed_count(); ++r) {
            if (page.displayed_session(r)["id"] == id) return static_cast<int>(r);
        }
        return -1;
    }();
    page.session_table()->selectRow(row);
    EXPECT_EQ(page.current_session(), id);
    EXPECT_EQ(page.chart()->values(), (std::vector<double>{9.5, 7.0, 4.25}));
    // This text is the mode of the other session. The selection must follow the session id through
    // filtering, clearing and a refresh, not a row number.
    page.session_filter()->setText("evaluation");
    EXPECT_EQ(page.current_session(), id);
    page.session_filter()->setText("");
    window.refresh_sessions();
    EXPECT_EQ(page.current_session(), id);
}

TEST(DashboardPageTest, ExportsAndReportLandUnderExportsAndOpenTheRightPlace) {
    WindowFixture fixture;
    fixture.store().create_participant("P001");
    const std::string id = store_finished_session(fixture.store(), {.metadata = Json::object()});
    MainWindow& window = fixture.window();
    DashboardPage& page = *window.dashboard_page();
    page.data_filter()->setCurrentIndex(4);
    DesktopRecorder desktop;

    // Nothing selected: every action does nothing.
    const QString status = window.status_line()->text();
    // These calls must return early with no box, since none is armed to be answered. The status,
    // the opened locations and the exports folder are checked afterwards to show that nothing ran.
    for (const char* format : {"json", "csv", "jsonl"}) page.export_selected(format);
    page.report_selected();
    page.export_features();
    page.inspect_selected();
    page.analyze_selected();
    page.replay_selected();
    page.delete_selected();
    process_events_for(50);
    EXPECT_EQ(window.status_line()->text(), status);
    EXPECT_TRUE(desktop.urls().empty());
    EXPECT_TRUE(fs::is_empty(fixture.data_dir() / "exports"));

    page.session_table()->selectRow(0);
    const fs::path exports = fixture.data_dir() / "exports";
    for (const char* format : {"json", "csv", "jsonl"}) {
        page.export_selected(format);
        const fs::path file = exports / (id + "." + format);
        EXPECT_TRUE(fs::is_regular_file(file)) << format;
        EXPECT_EQ(window.status_line()->text(), "Exported " + QString::fromStdString(file.string()));
        // This is an ASSERT because calling back() on an empty list would be undefined behaviour.
        ASSERT_FALSE(desktop.urls().empty());
        // Data exports open the folder that holds the file, whereas the report further down opens
        // the file itself.
        EXPECT_EQ(fs::path(desktop.urls().back().toLocalFile().toStdString()), exports);
    }
    page.report_selected();
    const fs::path report = exports / (id + ".html");
    EXPECT_TRUE(fs::is_regular_file(report));
    EXPECT_EQ(fs::path(desktop.urls().back().toLocalFile().toStdString()), report);
    EXPECT_EQ(window.status_line()->text(), "Report saved: " + QString::fromStdString(report.string()));
    // Without response windows there is nothing derived to copy: it says so and makes no folder.
    QString shown;
    answer_next_box(QMessageBox::Ok, &shown);
    page.export_features();
    EXPECT_TRUE(shown.contains("no derived feature files")) << shown.toStdString();
    EXPECT_FALSE(fs::exists(exports / (id + "_features")));
    ResponseWindow window_file;
    // The smallest consistent window: one time for the one row, and three baseline values for the
    // three columns. Saved under index 0, it is exported as window_00000.npz.
    window_file.times = {0.0};
    window_file.series = MatrixXfR::Zero(1, 3);
    window_file.baseline = {0.0f, 0.0f, 0.0f};
    fixture.store().save_window(id, 0, window_file);
    page.export_features();
    EXPECT_TRUE(fs::is_regular_file(exports / (id + "_features") / "window_00000.npz"));
    EXPECT_EQ(window.status_line()->text(), "Explicit derived-feature export saved beside " +
                                                QString::fromStdString((exports / (id + ".json")).string()));

    // The exports that leave Tavrin land beside them, named after the session.
    page.export_trials(false);
    EXPECT_TRUE(fs::is_regular_file(exports / (id + "_trials.csv")));
    EXPECT_TRUE(fs::is_regular_file(exports / (id + "_trials.codebook.json")));
    EXPECT_TRUE(window.status_line()->text().startsWith("Trial table saved: "));
    // A second session, followed by a refresh, makes the page show two, and that count appears in
    // the name of the combined table.
    store_finished_session(fixture.store(), {.mode = "evaluation", .metadata = Json::object()});
    window.refresh_sessions();
    page.export_trials(true);
    std::size_t tables = 0;
    // rfind with position 0 can only match at the start, so this counts file names with that
    // prefix: the table and its codebook.
    for (const auto& entry : fs::directory_iterator(exports)) tables += entry.path().filename().string().rfind("trials_2_sessions_", 0) == 0;
    EXPECT_EQ(tables, 2u) << "one table of every session shown, and its codebook";
    // These two exports take the session id directly and do not use the page's selection. This
    // session has no recording, so the XDF file holds markers only.
    ui::export_session_xdf(window, id);
    EXPECT_TRUE(fs::is_regular_file(exports / (id + ".xdf")));
    EXPECT_TRUE(window.status_line()->text().contains("markers only"));
    ui::export_session_summary(window, id);
    EXPECT_EQ(fs::path(desktop.urls().back().toLocalFile().toStdString()), exports / (id + "_summary.html"));
}

}  // namespace
}  // namespace tavrin::test
