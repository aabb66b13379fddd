// A camera session on a real display server: the real camera service and tracker on a clip of
// the face fixture, the real stimulus window played by an autopilot, and the camera stopped and
// restarted while the session runs.
#include "core/json.hpp"
#include "experiments/experiment_worker.hpp"
#include "experiments/stimulus_presenter.hpp"
#include "support/face_fixture_video.hpp"
#include "support/private_files.hpp"
#include "ui/pages/camera_controller.hpp"
#include "ui/pages/camera_page.hpp"
#include "ui/pages/experiments_page.hpp"
#include "ui/session/session_controller.hpp"
#include "ui_support.hpp"

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace tavrin;
using namespace tavrin::test;
using namespace tavrin::ui;
namespace fs = std::filesystem;

namespace {

int enabled_pages(MainWindow& window) {
    int enabled = 0;
    for (QPushButton* entry : window.nav()) enabled += entry->isEnabled() ? 1 : 0;
    return enabled;
}

std::vector<Json> events_of_kind(ResearchStore& store, const std::string& session, const std::string& kind) {
    std::vector<Json> found;
    for (const Json& event : store.events(session)) {
        if (event["kind"] == kind) found.push_back(event);
    }
    return found;
}

class CameraSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        tavrin::testing::write_face_fixture_video(clip, 90);
        fixture.use_cameras(fixture_camera(clip));
        window = &fixture.window();
        page = window->experiments_page();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    }

    // Consent (with or without raw video) and a camera that has held usable for a second.
    void start_camera(bool retain) {
        std::string why;
        ASSERT_TRUE(start_fixture_camera(*window, retain, why)) << why;
    }

    // A long random-probe session on the running camera, played by an autopilot; `id` is its
    // session once the worker has started it.
    void start_session(std::string& id) {
        ExperimentWorker* worker = start_camera_session(*window);
        ASSERT_NE(worker, nullptr) << page->start_button()->text().toStdString();
        id = *worker->session_id();
        process_events_for(1000);
    }

    // Stops the session with "Stop session" and closes its result dialog; false when no dialog came.
    bool stop_session() {
        auto result_title = std::make_shared<QString>();
        on_next_modal(
            [result_title](QWidget* modal) {
                *result_title = modal->windowTitle();
                QTest::keyClick(modal, Qt::Key_Escape);
            },
            60000);
        QTest::mouseClick(page->stop_button(), Qt::LeftButton);
        return wait_until([&] { return !result_title->isEmpty(); }, 60000) && *result_title == "Tavrin · Session result";
    }

    WindowFixture fixture;
    // Beside the data directory: the fixture's temporary folder is this test's one folder.
    fs::path clip = fixture.data_dir().parent_path() / "face.avi";
    MainWindow* window = nullptr;
    ExperimentsPage* page = nullptr;
};

// Under a permissive umask, so only the program can make the session's files private.
TEST_F(CameraSessionTest, StoppedCameraPausesARestartResumesAndStopEndsItAborted) {
    const tavrin::testing::PermissiveUmask umask;
    start_camera(/*retain=*/true);
    std::string id;
    ASSERT_NO_FATAL_FAILURE(start_session(id));
    SessionController& session = window->session();
    StimulusPresenter* presenter = session.presenter();

    // Camera off: the session pauses and only the guided search and camera pages are reachable.
    window->navigate(MainWindow::Camera);
    QTest::mouseClick(window->camera_page()->stop_camera(), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return session.paused(); }, 10000));
    EXPECT_TRUE(page->message()->text().startsWith("Paused · Camera stopped. Restart it to resume this session."))
        << page->message()->text().toStdString();
    EXPECT_EQ(enabled_pages(*window), 2);
    EXPECT_TRUE(window->nav()[MainWindow::Experiments]->isEnabled());
    EXPECT_TRUE(window->nav()[MainWindow::Camera]->isEnabled());
    EXPECT_FALSE(window->camera_page()->resume_button()->isHidden());
    EXPECT_EQ(presenter->phase(), "recovery");
    const int progress_when_paused = page->progress()->value();
    process_events_for(1500);
    EXPECT_TRUE(session.paused());
    EXPECT_FALSE(window->camera_page()->resume_button()->isEnabled());
    EXPECT_EQ(page->progress()->value(), progress_when_paused);

    // Restarted without raw video: the ledger says so, and the stable signal lets the
    // participant resume from the stimulus window.
    start_camera(/*retain=*/false);
    ASSERT_TRUE(wait_until([&] { return !session.paused(); }, 30000));
    EXPECT_EQ(enabled_pages(*window), 0);
    EXPECT_EQ(page->message()->text(), "Session resumed · Repeating the probe with a fresh baseline.");

    const std::vector<Json> restarts = events_of_kind(fixture.store(), id, "camera_restarted");
    ASSERT_EQ(restarts.size(), 1u);
    EXPECT_EQ(restarts[0]["payload"]["device"]["id"], "fixture-0");
    EXPECT_EQ(restarts[0]["payload"]["width"], 640);
    EXPECT_EQ(restarts[0]["payload"]["fps"], 30);
    const std::vector<Json> disabled = events_of_kind(fixture.store(), id, "recording_disabled_after_restart");
    ASSERT_EQ(disabled.size(), 1u);
    EXPECT_EQ(disabled[0]["payload"], (Json{{"raw_video_opt_in", false}}));
    EXPECT_TRUE(events_of_kind(fixture.store(), id, "recording_segment").empty());

    // A second restart with the opt-in records into a segment folder of its own.
    QTest::mouseClick(window->camera_page()->stop_camera(), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return session.paused(); }, 10000));
    start_camera(/*retain=*/true);
    ASSERT_TRUE(wait_until([&] { return !session.paused(); }, 30000));
    const std::vector<Json> segments = events_of_kind(fixture.store(), id, "recording_segment");
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0]["payload"]["reason"], "manual camera restart");
    const std::string segment = segments[0]["payload"]["directory"].get<std::string>();
    ASSERT_EQ(segment.size(), std::string("recording_segments/").size() + 32);
    EXPECT_EQ(segment.rfind("recording_segments/", 0), 0u);

    // "Stop session" ends it aborted with its result dialog.
    ASSERT_TRUE(stop_session());
    EXPECT_FALSE(session.session_active());
    EXPECT_EQ(enabled_pages(*window), MainWindow::kPageCount);
    EXPECT_EQ(fixture.store().session(id)["status"], "aborted");

    // The opted-in first run and the opted-in segment each kept their video; the session's
    // samples went on across both restarts.
    const fs::path folder = fixture.store().session_dir(id);
    EXPECT_GT(fs::file_size(folder / "camera.avi"), 0u);
    EXPECT_GT(fs::file_size(folder / segment / "camera.avi"), 0u);
    EXPECT_TRUE(fs::exists(folder / "signals_00000.npz"));
    // Recordings, segment folder, ledger, windows and sample chunks: all private to their user.
    EXPECT_EQ(tavrin::testing::group_or_world_accessible(fixture.data_dir()), "");
}

// Without raw video the camera runs on after its session; the samples it goes on delivering
// belong to no session, so the ended session's folder stays as it was, while the camera runs
// and when it stops.
TEST_F(CameraSessionTest, AnEndedSessionWithoutRawVideoGetsNothingMoreInItsFolder) {
    start_camera(/*retain=*/false);
    std::string id;
    ASSERT_NO_FATAL_FAILURE(start_session(id));
    ASSERT_TRUE(stop_session());
    ASSERT_TRUE(window->camera().live().running());

    const fs::path folder = fixture.store().session_dir(id);
    const auto contents = [&folder] {
        std::map<std::string, std::uintmax_t> sizes;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file()) sizes[entry.path().lexically_relative(folder).string()] = entry.file_size();
        }
        return sizes;
    };
    const auto ended = contents();
    ASSERT_TRUE(ended.count("events.jsonl"));
    process_events_for(1500);
    EXPECT_EQ(contents(), ended);
    window->navigate(MainWindow::Camera);
    QTest::mouseClick(window->camera_page()->stop_camera(), Qt::LeftButton);
    ASSERT_FALSE(window->camera().live().running());
    EXPECT_EQ(contents(), ended);
}

}  // namespace
