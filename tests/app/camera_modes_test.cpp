// The camera inventory and the live camera check: the real executable without a camera or a
// display, and the check's passing path in-process over an injected fixture-backed camera.
#include "app/live_camera_smoke.hpp"
#include "camera/video_file_camera.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "support/face_fixture_video.hpp"
#include "support/tavrin_process.hpp"
#include "support/temp_dir.hpp"

#include <QStringList>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

using namespace tavrin;
namespace fs = std::filesystem;

namespace {

// Outcome of one run of the executable. The result stays null when no result file was written,
// which the tests' is_object assertions turn into a failure.
struct ModeRun {
    int status = -1;
    Json result;
};

// The executable with neither a display nor a Qt platform set, on a fresh data directory.
ModeRun run_headless(const QStringList& arguments, const fs::path& dir, const fs::path& result) {
    ModeRun run;
    run.status = tavrin::testing::run_tavrin(
                     QStringList{"--data-dir", QString::fromStdString((dir / "data").string())} + arguments,
                     {tavrin::testing::Display::None, dir, dir, 120000})
                     .status;
    // Checked first so that a run that wrote nothing shows up as a null result, not as an error
    // from reading the file. Malformed JSON still throws here.
    if (fs::exists(result)) run.result = Json::parse(read_file(result));
    return run;
}

// Tells whether this Linux machine exposes any /dev/video* entry, so that a test knows if an empty
// camera list can be demanded.
bool system_has_video_nodes() {
    for (const auto& entry : fs::directory_iterator("/dev")) {
        // With position 0, rfind can match only at the start of the name, which makes it a prefix
        // test.
        if (entry.path().filename().string().rfind("video", 0) == 0) return true;
    }
    return false;
}

// Image or video files anywhere under `dir` other than the fixture clip.
std::vector<fs::path> media_files(const fs::path& dir, const fs::path& except = {}) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string extension = entry.path().extension().string();
        // Paths are compared as written, so `except` has to be built from the same `dir` for the
        // clip to be left out. Extensions are matched in lower case only.
        if (entry.path() != except && (extension == ".png" || extension == ".jpg" || extension == ".avi" || extension == ".mp4")) {
            found.push_back(entry.path());
        }
    }
    return found;
}

TEST(CameraDiagnosticMode, ListsTheCamerasWithoutADisplayAndStartsNone) {
    TempDir dir;
    // The result file is named relatively on the command line but looked up under the temporary
    // directory, so the run must resolve it there.
    const ModeRun run = run_headless({"--camera-diagnostic", "inventory.json"}, dir.path(), dir / "inventory.json");
    EXPECT_EQ(run.status, 0);
    // An assertion rather than an expectation, because the lines below index into the object.
    ASSERT_TRUE(run.result.is_object());
    EXPECT_EQ(run.result["status"], "passed");
    EXPECT_EQ(run.result["version"], "0.4.1");
    EXPECT_EQ(run.result["camera_started"], false);
    ASSERT_TRUE(run.result["devices"].is_array());
    // The list is pinned only where no video node exists; with real hardware its content depends
    // on the machine, so the loop below checks just the shape of each entry.
    if (!system_has_video_nodes()) {
        EXPECT_EQ(run.result["devices"], Json::array());
    }
    for (const Json& device : run.result["devices"]) {
        EXPECT_TRUE(device.contains("index") && device.contains("name") && device.contains("id"));
    }
}

// The camera name is meant to match nothing, so the run has to stop at device selection. The
// result must still be a full report, with its label, privacy fields and requested duration, not
// just an exit status.
TEST(LiveCameraSmokeMode, WithoutTheNamedCameraFailsEarlyAndKeepsNoImage) {
    TempDir dir;
    const ModeRun run = run_headless({"--live-camera-smoke", "live.json", "--consent-camera", "--camera-name",
                                  "No Such Camera 4711", "--camera-check-seconds", "600"},
                                 dir.path(), dir / "live.json");
    EXPECT_EQ(run.status, 1);
    ASSERT_TRUE(run.result.is_object());
    EXPECT_EQ(run.result["status"], "failed");
    EXPECT_EQ(run.result["error"], "Choose one uniquely named connected camera");
    EXPECT_EQ(run.result["label"], "LIVE CAMERA TRANSPORT CHECK; NO WORD-ACCURACY EVALUATION");
    EXPECT_EQ(run.result["video_retained"], false);
    EXPECT_EQ(run.result["images_saved"], false);
    // The requested duration is reported back although no check of that length took place.
    EXPECT_EQ(run.result["duration_seconds"], 600.0);
    EXPECT_FALSE(run.result.contains("diagnostics"));  // no camera was started
    EXPECT_THAT(media_files(dir.path()), ::testing::IsEmpty());
}

// Runs the check in-process, since the camera options have to be injected as objects. The device
// list and the opener are both replaced, so no real camera is needed.
TEST(LiveCameraSmokeMode, PassesOnAFixtureBackedCameraAndWritesOnlyCounts) {
    TempDir dir;
    const fs::path clip = dir / "fixture.avi";
    tavrin::testing::write_face_fixture_video(clip, 60);
    const DeviceRecord device{0, "Fixture Cam", "fixture-0", "AUTO", {}};
    CameraServiceOptions camera;
    // A second device makes the check pick by name instead of taking the only entry. Just index 0
    // has a clip behind it in the opener below.
    camera.devices = std::make_shared<StaticDeviceList>(std::vector<DeviceRecord>{device, {1, "Other Cam", "other-1", "AUTO", {}}});
    // Looping keeps the clip's length from limiting the five-second run.
    camera.opener = std::make_shared<VideoFileCameraOpener>(
        std::map<int, VideoFileCamera>{{0, {clip, /*paced=*/true, /*loop=*/true}}});

    const int status = run_live_camera_smoke(dir / "live.json", "Fixture Cam", 5.0, camera);
    const Json result = Json::parse(read_file(dir / "live.json"));
    // The whole report is printed on failure, as the status alone would not show which check
    // failed.
    EXPECT_EQ(status, 0) << result.dump(2);
    EXPECT_EQ(result["status"], "passed");
    const Json& checks = result["sample_checks"];
    // Counts depend on the machine's speed, so they are lower bounds: 20 samples in 5 seconds is
    // only 4 per second.
    EXPECT_GE(checks["samples"].get<int>(), 20);
    EXPECT_GT(checks["single_face_samples"].get<int>(), 0);
    EXPECT_EQ(checks["schema_errors"], 0);
    const Json& diagnostics = result["diagnostics"];
    EXPECT_EQ(diagnostics["device_name"], "Fixture Cam");
    // The single backend tried is the "AUTO" given in the device record; with a recovery count of
    // 0 this shows that the first opening held for the whole run.
    EXPECT_EQ(diagnostics["attempted_backends"], Json::array({"AUTO"}));
    EXPECT_EQ(diagnostics["state"], "streaming");
    EXPECT_EQ(diagnostics["recovery_count"], 0);
    EXPECT_GE(diagnostics["captured_frames"].get<int>(), 30);
    EXPECT_GE(result["elapsed_seconds"].get<double>(), 5.0);
    // The test itself wrote the clip into this directory, so it is excluded; any other image or
    // video there would have been left by the check.
    EXPECT_THAT(media_files(dir.path(), clip), ::testing::IsEmpty());
}

}  // namespace
