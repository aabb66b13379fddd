#include "camera/device_list.hpp"
#include "camera/video_file_camera.hpp"
#include "support/face_fixture_video.hpp"
#include "ui/camera_controller.hpp"
#include "ui/camera_page.hpp"
#include "ui/consent_dialog.hpp"
#include "ui/experiments_page.hpp"
#include "ui_support.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

using namespace tavrin;
using namespace tavrin::test;
using namespace tavrin::ui;

namespace {

bool wait_until(const std::function<bool()>& done, int ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms) process_events_for(10);
    return done();
}

// The real camera service on a looping clip of the face fixture, as camera 0.
CameraServiceOptions fixture_camera(const std::filesystem::path& clip) {
    auto devices = std::make_shared<StaticDeviceList>(std::vector<DeviceRecord>{{0, "Fixture camera", "fixture-0", "AUTO", {}}});
    auto opener = std::make_shared<VideoFileCameraOpener>(
        std::map<int, VideoFileCamera>{{0, VideoFileCamera{clip, /*paced=*/true, /*loop=*/true}}});
    CameraServiceOptions options;
    options.devices = devices;
    options.opener = opener;
    return options;
}

void consent_when_asked(std::shared_ptr<bool> retain_asked) {
    on_next_modal([retain_asked](QWidget* modal) {
        auto* dialog = qobject_cast<ConsentDialog*>(modal);
        if (!dialog) {
            modal->close();
            return;
        }
        *retain_asked = dialog->retain()->isChecked();
        QTest::mouseClick(dialog->consent(), Qt::LeftButton);
        QTest::mouseClick(dialog->accept_button(), Qt::LeftButton);
    });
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

    auto retain_asked = std::make_shared<bool>(true);
    consent_when_asked(retain_asked);
    QTest::mouseClick(page->enable_camera(), Qt::LeftButton);
    EXPECT_FALSE(*retain_asked);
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

}  // namespace
