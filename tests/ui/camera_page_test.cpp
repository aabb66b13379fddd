#include "camera/device_list.hpp"
#include "contracts/feature_layout.hpp"
#include "core/npz.hpp"
#include "support/face_fixture_video.hpp"
#include "ui/pages/camera_controller.hpp"
#include "ui/pages/camera_page.hpp"
#include "ui/pages/experiments_page.hpp"
#include "ui/charts/live_signal.hpp"
#include "ui/session/session_samples.hpp"
#include "ui_support.hpp"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>

using namespace tavrin;
using namespace tavrin::test;
using namespace tavrin::ui;

namespace {

// A looping clip: five seconds of the face fixture, then 0.8 s of two copies of it side by side.
void write_two_face_clip(const std::filesystem::path& file) {
    const cv::Size size(640, 480);
    const cv::Mat one = tavrin::testing::face_fixture_frame(size);
    cv::Mat two(size, CV_8UC3, cv::Scalar::all(110));
    cv::Mat pair;
    cv::hconcat(tavrin::testing::face_fixture_frame({320, 240}), tavrin::testing::face_fixture_frame({320, 240}), pair);
    pair.copyTo(two(cv::Rect(0, 120, 640, 240)));
    cv::VideoWriter writer(file.string(), cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30.0, size);
    ASSERT_TRUE(writer.isOpened());
    for (int i = 0; i < 150; ++i) writer.write(one);
    for (int i = 0; i < 24; ++i) writer.write(two);
}

TEST(CameraPageTest, NoCameraOnlyAlerts) {
    WindowFixture fixture;
    auto devices = std::make_shared<StaticDeviceList>();
    fixture.use_cameras({devices, nullptr, {}});
    CameraPage* page = fixture.window().camera_page();
    EXPECT_EQ(page->camera_choice()->currentText(), "No camera devices detected");
    auto seen = std::make_shared<SeenMessage>();
    expect_message(seen);
    QTest::mouseClick(page->enable_camera(), Qt::LeftButton);
    EXPECT_EQ(seen->text, "No camera found. Connect a camera and refresh devices.");
    EXPECT_FALSE(fixture.window().camera().live().exists());
}

TEST(CameraPageTest, FixtureVideoThroughConsentIsReadyAfterAFullSecondOfUsableTicks) {
    WindowFixture fixture;
    // Beside the data directory: the fixture's temporary folder is this test's one folder.
    const auto clip = fixture.data_dir().parent_path() / "face.avi";
    tavrin::testing::write_face_fixture_video(clip, 60);
    fixture.use_cameras(fixture_camera(clip));
    MainWindow& window = fixture.window();
    CameraPage* page = window.camera_page();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.navigate(MainWindow::Camera);
    EXPECT_EQ(page->camera_choice()->currentText(), "Fixture camera");

    consent_when_asked(/*retain=*/false);
    QTest::mouseClick(page->enable_camera(), Qt::LeftButton);
    ASSERT_TRUE(window.camera().live().running());
    EXPECT_FALSE(page->enable_camera()->isEnabled());
    EXPECT_EQ(fixture.config().settings["camera_device_id"], "fixture-0");
    EXPECT_EQ(fixture.config().settings["retain_video"], false);

    // The first usable tick shows readiness; the start rule waits for a full second of them.
    ASSERT_TRUE(wait_until([&] { return page->ready_label()->text() == "Ready for collection"; }, 60000))
        << page->quality_hint()->text().toStdString() << " " << window.camera().live().quality().dump();
    QElapsedTimer since_usable;
    since_usable.start();
    EXPECT_FALSE(window.camera_ready());
    EXPECT_EQ(page->quality_hint()->text(), "Fresh camera signal is ready.");
    ASSERT_TRUE(wait_until([&] { return window.camera_ready(); }, 10000));
    EXPECT_GE(since_usable.elapsed(), 900);
    EXPECT_EQ(window.camera_indicator()->text(), "● Camera active");
    EXPECT_FALSE(page->preview()->pixmap().isNull());
    EXPECT_TRUE(page->quality_text()->text().startsWith("Faces detected     1\n"));

    // The camera source is now startable.
    window.experiments_page()->select_source("camera");
    process_events_for(600);
    EXPECT_EQ(window.experiments_page()->start_button()->text(), "Start camera session");

    QTest::mouseClick(page->stop_camera(), Qt::LeftButton);
    EXPECT_FALSE(window.camera().live().running());
    process_events_for(600);
    EXPECT_FALSE(window.camera_ready());
    EXPECT_EQ(page->ready_label()->text(), "Camera is off");
    EXPECT_EQ(page->preview()->text(), "Camera is off");
    EXPECT_TRUE(page->preview()->pixmap().isNull());
    EXPECT_EQ(window.camera_indicator()->text(), "○ Camera off");
    EXPECT_EQ(window.experiments_page()->start_button()->text(), "Camera required");
}

TEST(CameraPageTest, OneTwoFaceTickResetsTheStableSecond) {
    WindowFixture fixture;
    const auto clip = fixture.data_dir().parent_path() / "two-faces.avi";
    write_two_face_clip(clip);
    fixture.use_cameras(fixture_camera(clip));
    MainWindow& window = fixture.window();
    CameraPage* page = window.camera_page();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.navigate(MainWindow::Camera);
    consent_when_asked(/*retain=*/false);
    QTest::mouseClick(page->enable_camera(), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return window.camera_ready(); }, 60000)) << page->quality_hint()->text().toStdString();

    // The tick that sees both faces takes readiness away at once.
    ASSERT_TRUE(wait_until([&] { return page->quality_hint()->text() == "Keep one face fully visible in the camera preview."; },
                           30000));
    EXPECT_FALSE(window.camera_ready());
    EXPECT_EQ(page->ready_label()->text(), "Improve camera quality");

    // One face again: usable at the next tick, ready only a full second of ticks later.
    ASSERT_TRUE(wait_until([&] { return page->ready_label()->text() == "Ready for collection"; }, 30000));
    QElapsedTimer since_usable;
    since_usable.start();
    EXPECT_FALSE(window.camera_ready());
    ASSERT_TRUE(wait_until([&] { return window.camera_ready(); }, 10000));
    EXPECT_GE(since_usable.elapsed(), 900);
}

// The worker resumes a paused session only when the last tick's answer says so. A signal that is
// usable, unusable, usable again every 100 ms never gives that answer; a full second of usable
// ticks does, as at the start. The same steady camera reads unusable against an unreachable
// quality threshold, which makes it flap on the ticks that use that threshold.
TEST(CameraPageTest, AFlappingSignalMakesAPausedSessionResumableOnlyAfterAFullSecondOfUsableTicks) {
    TempDir dir;
    const auto clip = dir / "face.avi";
    tavrin::testing::write_face_fixture_video(clip, 90);
    LiveSignal live(fixture_camera(clip));
    const ReadinessProvider resumable = live.readiness_provider();
    live.start(live.devices().front(), 640, 480, 30, /*retain_video=*/false);
    constexpr double kUsable = 0.0;
    constexpr double kUnreachable = 2.0;
    ASSERT_TRUE(wait_until([&] { return live.tick(kUsable).readiness.usable; }, 60000)) << live.quality().dump();

    // Twenty-one ticks, the last of them unusable.
    for (int flap = 0; flap <= 20; ++flap) {
        const LiveSignal::Tick tick = live.tick(flap % 2 == 0 ? kUnreachable : kUsable);
        EXPECT_FALSE(tick.stable) << "tick " << flap;
        EXPECT_FALSE(check_readiness(resumable).ready) << "tick " << flap;
        process_events_for(100);
    }

    QElapsedTimer since_usable;
    since_usable.start();
    ASSERT_TRUE(live.tick(kUsable).readiness.usable);
    ASSERT_TRUE(wait_until([&] { return live.tick(kUsable).stable; }, 10000));
    EXPECT_GE(since_usable.elapsed(), 1000);
    EXPECT_TRUE(check_readiness(resumable).ready);
    live.stop();
}

// The real camera service on a clip of the face fixture, its samples kept for a session until
// the camera stops after at least 650 of them: chunks of 300 in capture order, then the rest.
TEST(CameraPageTest, LiveSamplesOfASessionGoToChunksOfThreeHundredThatNumpyReads) {
    TempDir dir;
    const auto clip = dir / "face.avi";
    tavrin::testing::write_face_fixture_video(clip, 90);
    LiveSignal live(fixture_camera(clip));
    const auto session_dir = dir / "session";
    std::filesystem::create_directories(session_dir);
    live.samples().record_into("0123456789abcdef0123456789abcdef", session_dir);
    live.start(live.devices().front(), 640, 480, 30, /*retain_video=*/false);
    const auto processed = [&] { return live.quality().value("processed_frames", Json(0)).get<std::int64_t>(); };
    ASSERT_TRUE(wait_until([&] { return processed() >= 650; }, 180000)) << live.quality().dump();
    live.stop();
    const std::int64_t samples = processed();
    const int chunks = static_cast<int>((samples + 299) / 300);

    std::int64_t rows = 0;
    std::int64_t last_capture = 0;
    for (int chunk = 0; chunk < chunks; ++chunk) {
        const NpzArchive archive = read_npz(session_dir / sample_chunk_name(chunk));
        const auto captures = npz_member(archive, "capture_ns").values<std::int64_t>();
        EXPECT_EQ(static_cast<std::int64_t>(captures.size()), std::min<std::int64_t>(300, samples - 300 * chunk));
        for (const std::int64_t capture : captures) {
            EXPECT_GT(capture, last_capture);
            last_capture = capture;
        }
        rows += static_cast<std::int64_t>(captures.size());
    }
    EXPECT_EQ(rows, samples);
    EXPECT_FALSE(std::filesystem::exists(session_dir / sample_chunk_name(chunks)));

    const std::optional<Json> view = numpy_view(session_dir / sample_chunk_name(0));
    ASSERT_TRUE(view) << kNoNumpy;
    EXPECT_EQ((*view)["capture_ns"][0], "<i8");
    EXPECT_EQ((*view)["processed_ns"][0], "<i8");
    EXPECT_EQ((*view)["values"][0], "<f4");
    EXPECT_EQ((*view)["values"][1], Json::array({300, FEATURE_COUNT}));
    EXPECT_EQ((*view)["quality"][0], "<f8");
    EXPECT_EQ((*view)["flags"][0].get<std::string>().substr(0, 2), "<U");
}

}  // namespace
