/*
 * Checks what each deletion removes and what it must leave. PopulatedData fills a data directory
 * with two participants, their sessions, exports and models, and a link to a file outside it. The
 * successful session and participant deletions list the paths before and after and compare the
 * loss with an exact set, so one file too many fails as surely as one too few. The last two tests
 * keep a camera or a session busy and expect a refusal that removes nothing. Handlers for dialogs
 * have to be registered before the action that opens them.
 */
#include "records_support.hpp"
#include "ui_support.hpp"

#include "camera/capture_source.hpp"
#include "camera/device_list.hpp"
#include "support/labelled_session.hpp"
#include "ui/charts/line_chart.hpp"
#include "ui/charts/live_signal.hpp"
#include "ui/main_window.hpp"
#include "ui/pages/camera_controller.hpp"
#include "ui/pages/camera_page.hpp"
#include "ui/pages/dashboard_page.hpp"
#include "ui/pages/data_deletion.hpp"
#include "ui/pages/experiments_page.hpp"
#include "ui/pages/participants_page.hpp"
#include "ui/session/session_controller.hpp"

#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <string>

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using Paths = std::set<std::string>;

// Creates the parent folders as needed and replaces an existing file, so the tests can name deep
// paths directly.
void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// Every file, folder and link under `root` (links not followed), relative; the database's own
// files change with every write and are left out.
Paths listing(const fs::path& root) {
    Paths paths;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        // Paths are kept relative and with forward slashes, such as "models/P001/active.json", so
        // they compare directly with the names the tests write out.
        const std::string relative = it->path().lexically_relative(root).generic_string();
        // The test is on the start of the whole relative path, so it drops anything at the top
        // level whose name begins with "database", along with its contents.
        if (!relative.starts_with("database")) paths.insert(relative);
    }
    return paths;
}

// `before` minus `after`.
Paths removed(const Paths& before, const Paths& after) {
    Paths gone;
    for (const auto& path : before) {
        if (!after.contains(path)) gone.insert(path);
    }
    return gone;
}

// The paths of `listing` equal to or below one of `roots`.
Paths under(const Paths& all, const std::vector<std::string>& roots) {
    Paths kept;
    for (const auto& path : all) {
        for (const auto& root : roots) {
            // The added slash keeps the match to whole names: "models/P001" takes in
            // "models/P001/m_other" but not "models/P0010".
            if (path == root || path.starts_with(root + "/")) kept.insert(path);
        }
    }
    return kept;
}

// Writes the two files of a model. The folder name is the model id, and trial_ids holds one pair
// of session id and trial number; that pair is what links the model to the session it was trained
// on.
void model(const fs::path& dir, const std::string& session_id) {
    write(dir / "manifest.json", Json{{"model_id", dir.filename().string()},
                                      {"trial_ids", Json::array({Json::array({session_id, 0})})}}
                                     .dump());
    write(dir / "model.bin", "weights");
}

// A camera whose reads hang until the test releases them, like a driver call that never returns:
// stopping it leaves its capture thread running past the join time.
class HangingCamera : public CaptureSource {
public:
    // A shared future can be copied, so one promise can release any number of cameras.
    explicit HangingCamera(std::shared_future<void> released) : released_(std::move(released)) {}
    void request_format(int, int, double) override {}
    CaptureFormat format() const override { return {"TEST", 640, 480, 30.0, 0.0, 0.0}; }
    bool read(cv::Mat&) override {
        // Blocks the capture thread until the promise is set, and then reports a failed read
        // without touching the frame.
        released_.wait();
        return false;
    }
    std::optional<double> position_ms() const override { return std::nullopt; }

private:
    std::shared_future<void> released_;
};

class HangingCameraOpener : public CaptureOpener {
public:
    explicit HangingCameraOpener(std::shared_future<void> released) : released_(std::move(released)) {}
    // The route is ignored: whatever device is opened, the result is a hanging camera waiting on
    // the same future.
    std::unique_ptr<CaptureSource> open(const CaptureRoute&) override { return std::make_unique<HangingCamera>(released_); }

private:
    std::shared_future<void> released_;
};

// Answers the deletion question with Yes, then keeps the text of the alert that follows it
// (which may come only after the camera's join time).
void confirm_then_read_alert(QString* alert) {
    on_next_modal([alert](QWidget* question) {
        // The second handler is registered from inside the first and before Yes is clicked, since
        // the click may open the alert at once. The alert text is written through a pointer, so
        // the caller's string must live until then.
        on_next_modal(
            [alert](QWidget* next) {
                if (auto* box = qobject_cast<QMessageBox*>(next)) *alert = box->text();
                next->close();
            },
            30000);
        if (auto* box = qobject_cast<QMessageBox*>(question)) box->button(QMessageBox::Yes)->click();
    });
}

// Two participants with everything a data directory holds, and a link to a file outside it.
struct PopulatedData {
    WindowFixture fixture;
    TempDir outside_dir;
    fs::path outside;
    std::string recorded;  // P001's camera session with windows, chunks, recordings and exports
    std::string other;     // P001's second session
    std::string third;     // P002's session

    // `cameras` replaces the system's cameras for the window.
    explicit PopulatedData(CameraServiceOptions cameras = {}) {
        // The cameras are set before the constructor first asks the fixture for its window.
        fixture.use_cameras(std::move(cameras));
        ResearchStore& store = fixture.store();
        const fs::path data = fixture.data_dir();
        store.create_participant("P001");
        store.create_participant("P002");
        recorded = testing::labelled_session(store, "P001", 2, "evaluation");
        // The defaults give a session of P001; the next line names P002 to get one that must
        // survive when P001 is deleted.
        other = store_finished_session(store, {});
        third = store_finished_session(store, {.participant = "P002"});
        const fs::path folder = store.session_dir(recorded);
        write(folder / "signals_0.npz", "chunk");
        // Recordings lie both in the session folder and in a segment below it, so deletion has to
        // reach nested folders.
        for (const fs::path& recording : {folder, folder / "recording_segments" / "segment_001"}) {
            write(recording / "camera.avi", "video");
            write(recording / "frame_timestamps.jsonl", "{\"capture_ns\": 1, \"video_index\": 0}\n");
            write(recording / "feature_samples.jsonl", "{\"capture_ns\": 1}\n");
        }
        outside = outside_dir / "kept.txt";
        write(outside, "not Tavrin's");
        // The link sits inside the session folder. Deleting the folder has to remove the link and
        // leave the file it points to.
        fs::create_symlink(outside, folder / "outside_link");
        store.export_session(recorded, "json", true);
        store.export_session(recorded, "csv");
        store.export_session(other, "json");
        // P001 has one model for each of its sessions, so deleting one session must take its own
        // model and spare the other.
        model(data / "models" / "P001" / "m_recorded", recorded);
        model(data / "models" / "P001" / "m_other", other);
        // The active file names the model trained on the recorded session, so it loses its target
        // when that session is deleted.
        write(data / "models" / "P001" / "active.json", R"({"model_id": "m_recorded"})");
        model(data / "models" / "P002" / "m_third", third);
        write(data / "models" / "P002" / "active.json", R"({"model_id": "m_third"})");
        write(data / "cache" / "relation_index.bin", "cache");
        write(data / "logs" / "application.jsonl", "{}\n");
        // Saving the settings gives the delete-all test a preferences file that has to survive.
        fixture.config().save();
        // The data went straight into the store, so the window's lists are refreshed before a test
        // selects from them.
        fixture.window().refresh_participants();
        fixture.window().refresh_sessions();
    }

    // Makes `id` the dashboard's current session, shown among all sessions.
    void select_on_dashboard(const std::string& id) {
        ui::DashboardPage& page = *fixture.window().dashboard_page();
        // The filter is set first, because a session hidden by it would not be among the displayed
        // rows searched below.
        page.data_filter()->setCurrentIndex(4);
        for (std::size_t row = 0; row < page.displayed_count(); ++row) {
            if (page.displayed_session(row)["id"] == id) page.session_table()->selectRow(static_cast<int>(row));
        }
        // A failed ASSERT leaves this helper but not the test that called it.
        ASSERT_EQ(page.current_session(), id);
    }
};

TEST(RecordsDeletionTest, SessionDeletionRemovesItsFolderExportsAndModelsTrainedOnIt) {
    PopulatedData data;
    ui::DashboardPage& page = *data.fixture.window().dashboard_page();
    data.select_on_dashboard(data.recorded);
    const Paths before = listing(data.fixture.data_dir());

    // A plain No and an answer without a button both have to leave every listed path in place.
    for (const auto answer : {QMessageBox::No, QMessageBox::NoButton}) {
        answer_next_box(answer);
        page.delete_selected();
        EXPECT_EQ(listing(data.fixture.data_dir()), before);
    }
    QString question;
    answer_next_box(QMessageBox::Yes, &question);
    page.delete_selected();
    EXPECT_EQ(question, "Permanently delete this session, recordings and application-managed exports?");
    const std::string r = data.recorded;
    // The other model of P001 is not in the set, so it must remain. The active file is, because it
    // named the deleted model.
    EXPECT_EQ(removed(before, listing(data.fixture.data_dir())),
              under(before, {"sessions/" + r, "exports/" + r + ".json", "exports/" + r + ".csv",
                             "exports/" + r + "_features", "models/P001/m_recorded", "models/P001/active.json"}));
    EXPECT_TRUE(fs::exists(data.outside));
    // The deleted session was the current one, so the dashboard has to drop it and empty its
    // chart. Two of the three sessions stay in the table.
    EXPECT_FALSE(page.current_session());
    EXPECT_TRUE(page.chart()->values().empty());
    EXPECT_EQ(page.session_table()->rowCount(), 2);
}

TEST(RecordsDeletionTest, ParticipantDeletionRemovesTheirSessionsFolderAndModelsAndClearsTheCurrentSession) {
    PopulatedData data;
    ui::MainWindow& window = data.fixture.window();
    ui::DashboardPage& dashboard = *window.dashboard_page();
    // The dashboard shows a session of the participant who is about to be deleted, from another
    // page.
    data.select_on_dashboard(data.other);
    // The chart must hold something now, or finding it empty after the deletion would prove
    // nothing.
    ASSERT_FALSE(dashboard.chart()->values().empty());
    const Paths before = listing(data.fixture.data_dir());

    ui::ParticipantsPage& page = *window.participants_page();
    page.participant_table()->selectRow(0);
    answer_next_box(QMessageBox::Yes);
    page.delete_participant();
    const std::string r = data.recorded;
    const std::string o = data.other;
    // The whole model folder of P001 goes, including both models and the active file, while the
    // models of P002 are not in the set.
    EXPECT_EQ(removed(before, listing(data.fixture.data_dir())),
              under(before, {"sessions/" + r, "sessions/" + o, "exports/" + r + ".json", "exports/" + r + ".csv",
                             "exports/" + r + "_features", "exports/" + o + ".json", "models/P001",
                             "participants/P001"}));
    EXPECT_TRUE(fs::exists(data.outside));
    EXPECT_FALSE(dashboard.current_session());
    EXPECT_TRUE(dashboard.chart()->values().empty());
    EXPECT_EQ(dashboard.session_table()->rowCount(), 1);
    // The selection moves to the participant who is left, so the window does not go on naming a
    // deleted one.
    EXPECT_EQ(window.selected_participant(), "P002");
}

TEST(RecordsDeletionTest, DeleteAllLeavesLogsSettingsAnEmptiedDatabaseAndTheOutsideFile) {
    PopulatedData data;
    const fs::path root = data.fixture.data_dir();
    // The store is called directly and not through the window's question, so the test refreshes
    // the window itself afterwards.
    data.fixture.store().delete_all();
    data.fixture.window().refresh_participants();
    data.fixture.window().refresh_sessions();
    const Paths after = listing(root);
    const Paths expected_roots = under(after, {".tavrin-data-directory", "logs", "settings", "sessions", "participants", "models", "exports",
                                               "cache"});
    // Filtering the listing by the allowed roots must not change it: a path outside them would be
    // missing on the right.
    EXPECT_EQ(after, expected_roots);
    for (const char* folder : {"sessions", "participants", "models", "exports", "cache"}) {
        // The folders themselves stay and are empty, ready for new data.
        EXPECT_TRUE(fs::is_empty(root / folder)) << folder;
    }
    EXPECT_TRUE(fs::exists(root / "logs" / "application.jsonl"));
    EXPECT_TRUE(fs::exists(root / "settings" / "preferences.json"));
    EXPECT_TRUE(data.fixture.store().participants().empty());
    EXPECT_TRUE(data.fixture.store().sessions().empty());
    EXPECT_TRUE(fs::exists(data.outside));
    EXPECT_EQ(data.fixture.window().dashboard_page()->session_table()->rowCount(), 0);
    EXPECT_EQ(data.fixture.window().participants_page()->participant_table()->rowCount(), 0);
}

TEST(RecordsDeletionTest, DeleteAllWithACameraThatWillNotStopLeavesEverything) {
    // Declared before the data, so the promise outlives the window and the camera that waits on
    // it.
    std::promise<void> release;
    CameraServiceOptions cameras;
    cameras.devices = std::make_shared<StaticDeviceList>(
        std::vector<DeviceRecord>{{0, "Hanging camera", "hanging-0", "AUTO", {}}});
    cameras.opener = std::make_shared<HangingCameraOpener>(release.get_future().share());
    PopulatedData data(std::move(cameras));
    ui::MainWindow& window = data.fixture.window();
    window.navigate(ui::MainWindow::Camera);
    // Enabling the camera asks for consent, so the answer is arranged before the click.
    consent_when_asked(/*retain=*/false);
    QTest::mouseClick(window.camera_page()->enable_camera(), Qt::LeftButton);
    ASSERT_TRUE(window.camera().live().running());
    const fs::path root = data.fixture.data_dir();
    const Paths before = listing(root);

    // The deletion is confirmed with Yes, so the refusal that follows comes from the camera and
    // not from the answer.
    QString alert;
    confirm_then_read_alert(&alert);
    ui::delete_all_research_data(window);
    EXPECT_EQ(alert, "Camera shutdown is still pending. Try deletion again after it stops.");
    // The listing is the same as before, so the refusal comes ahead of the first removal and not
    // halfway through.
    EXPECT_EQ(listing(root), before);
    EXPECT_EQ(data.fixture.store().participants().size(), 2u);
    EXPECT_EQ(data.fixture.store().session_ids().size(), 3u);

    // Setting the promise lets the blocked read return, and the capture thread can end. The test
    // waits for that before the window is destroyed.
    release.set_value();
    EXPECT_TRUE(wait_until([&] { return !window.camera().live().running(); }, 20000));
}

TEST(RecordsDeletionTest, EveryDeletionIsRefusedWhileASessionRuns) {
    PopulatedData data;
    ui::MainWindow& window = data.fixture.window();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    data.select_on_dashboard(data.recorded);
    // With a participant and a session selected, each deletion has a target, so a refusal can only
    // be due to the running session.
    window.participants_page()->participant_table()->selectRow(0);
    ui::ExperimentsPage& experiments = *window.experiments_page();
    // 200 candidates and 1000 probes are meant to keep the simulation busy through all four
    // refusals; the loop asserts that it is still running before each one.
    experiments.candidate_count()->setValue(200);
    experiments.probe_count()->setValue(1000);
    experiments.select_source("simulation");
    QTest::mouseClick(experiments.start_button(), Qt::LeftButton);
    const fs::path root = data.fixture.data_dir();
    const Paths before = listing(root);

    // One attempt at deletion: a label for failure messages, the call to make and the exact alert
    // expected.
    struct Refusal {
        const char* deletion;
        std::function<void()> run;
        QString alert;
    };
    const QString busy = "Stop the session and let model training finish before deleting data.";
    const std::vector<Refusal> refusals = {
        {"raw recordings", [&] { ui::delete_raw_recordings(window); }, "Stop the session before deleting its recordings."},
        {"all data", [&] { ui::delete_all_research_data(window); }, busy},
        {"participant", [&] { window.participants_page()->delete_participant(); }, busy},
        {"session", [&] { window.dashboard_page()->delete_selected(); }, busy},
    };
    for (const Refusal& refusal : refusals) {
        ASSERT_TRUE(window.session().session_active()) << refusal.deletion;
        auto seen = std::make_shared<SeenMessage>();
        expect_message(seen);
        refusal.run();
        EXPECT_EQ(seen->text, refusal.alert) << refusal.deletion;
        // The running session may add files at any time, so the test asks that nothing has gone,
        // not that the listing is equal.
        EXPECT_EQ(removed(before, listing(root)), Paths{}) << refusal.deletion;
    }
    EXPECT_EQ(data.fixture.store().participants().size(), 2u);
    // The running session's own row comes from the worker thread, soon after the start.
    EXPECT_TRUE(wait_until([&] { return data.fixture.store().session_ids().size() == 4u; }, 10000));
    // The refused deletions and the new session leave the dashboard on the session that was
    // selected.
    EXPECT_EQ(window.dashboard_page()->current_session(), data.recorded);

    // The result dialog opens a few event-loop turns after the session ends; wait for it, so no
    // handler is left waiting when the window goes.
    auto result_closed = std::make_shared<bool>(false);
    // The flag is shared, so it stays valid for the handler even if the test ends first.
    on_next_modal([result_closed](QWidget* result) {
        *result_closed = true;
        QTest::keyClick(result, Qt::Key_Escape);
    }, 120000);
    // Stopping is what brings up the result dialog; the handler above closes it with Escape, and
    // only then is the session checked to be inactive.
    QTest::mouseClick(experiments.stop_button(), Qt::LeftButton);
    EXPECT_TRUE(wait_until([&] { return *result_closed; }, 120000));
    EXPECT_FALSE(window.session().session_active());
}

}  // namespace
}  // namespace tavrin::test
