// A logout or `kill` during a camera session with raw video, on a real display server: the window
// ends the way closing it does, through the same handlers as the program.
#include "app/quit_signals.hpp"
#include "experiments/experiment_worker.hpp"
#include "support/face_fixture_video.hpp"
#include "ui/pages/camera_controller.hpp"
#include "ui/charts/live_signal.hpp"
#include "ui/ui_support.hpp"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <unistd.h>

using namespace tavrin;
using namespace tavrin::test;
using namespace tavrin::ui;
namespace fs = std::filesystem;

namespace {

TEST(QuitSignalDuringASession, StoresItAbortedWithItsSamplesAndClosesTheRecording) {
    WindowFixture fixture;
    const fs::path clip = fixture.data_dir().parent_path() / "face.avi";
    tavrin::testing::write_face_fixture_video(clip, 90);
    fixture.use_cameras(fixture_camera(clip));
    MainWindow& window = fixture.window();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    std::string why;
    ASSERT_TRUE(start_fixture_camera(window, /*retain=*/true, why)) << why;
    ExperimentWorker* worker = start_camera_session(window);
    ASSERT_NE(worker, nullptr);
    const fs::path folder = fixture.store().session_dir(*worker->session_id());
    ASSERT_TRUE(wait_until([&] { return fs::exists(folder / "frame_timestamps.jsonl"); }, 30000));
    process_events_for(1000);
    // Fewer samples than one chunk so far: only the quit can write them.
    ASSERT_FALSE(fs::exists(folder / "signals_00000.npz"));

    const QuitSignals quit([&window](int signal_number) { quit_window_on_signal(window, signal_number); });
    ::kill(::getpid(), SIGTERM);
    EXPECT_EQ(QApplication::exec(), 128 + SIGTERM);

    EXPECT_FALSE(worker->isRunning());
    EXPECT_EQ(fixture.store().session(*worker->session_id())["status"], "aborted");
    EXPECT_FALSE(window.camera().live().running());
    EXPECT_TRUE(fs::exists(folder / "signals_00000.npz"));
    EXPECT_TRUE(fs::exists(folder / "recording.json"));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
