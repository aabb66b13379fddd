// Ending a run: from inside a callback, with a read stuck in the driver, by destroying the
// service, and when face processing cannot start.
#include "camera/camera_service.hpp"
#include "camera_test_support.hpp"
#include "recording_test_support.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

namespace tavrin {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::CallbackLog;
using testing::ScriptedRig;
using testing::state_of;
using testing::wait_until;

// Checks that a camera run winds down fully whichever way it is ended, and when recording may
// begin. The tests start a service over a scripted camera, bring about one ending, then wait for
// running() to turn false or for the camera's count of open sources to reach zero. Callbacks run
// on the service's own threads, so flags they share with the test thread are atomic. Holding a
// read stands in for a driver call that does not return, and the hold must be released before the
// capture thread can finish.
TEST(CameraShutdown, StopInsideOnErrorAsksWithoutJoiningItself) {
    ScriptedRig rig;
    std::atomic<bool> stop_returned{false};
    // The callbacks must exist before the service that takes them, so they reach it through this
    // pointer. It is set before start, so a callback from the run finds it filled in.
    CameraService* self = nullptr;
    CameraCallbacks callbacks;
    callbacks.on_error = [&](const std::string&) {
        self->stop();
        stop_returned = true;
    };
    CameraService service(callbacks, rig.options());
    self = &service;
    service.grant_consent();
    service.start(CameraRequest::camera_index(9));  // no camera there: the capture thread reports and calls back
    ASSERT_TRUE(wait_until([&] { return stop_returned.load() && !service.running(); }));
    EXPECT_EQ(state_of(service), "failed");
}

TEST(CameraShutdown, StopInsideOnSampleEndsTheRun) {
    ScriptedRig rig;
    std::atomic<bool> stop_returned{false};
    CameraService* self = nullptr;
    CameraCallbacks callbacks;
    callbacks.on_sample = [&](const FeatureSample&) {
        // More samples may arrive while the run winds down; the guard keeps them from calling stop
        // again.
        if (stop_returned) return;
        self->stop();
        // Reached only if stop comes back on the thread that called it. A stop that waited for its
        // own thread would leave this false and the wait below would time out.
        stop_returned = true;
    };
    CameraService service(callbacks, rig.options());
    self = &service;
    service.grant_consent();
    service.start(CameraRequest::camera(rig.device));
    ASSERT_TRUE(wait_until([&] { return stop_returned.load() && !service.running(); }));
    const Json quality = service.get_quality();
    EXPECT_EQ(quality["state"], "stopped");
    EXPECT_EQ(quality["active"], false);
    EXPECT_EQ(quality["flags"], Json::array({"camera_inactive"}));
}

TEST(CameraShutdown, AReadStuckPastFiveSecondsLeavesShutdownPendingUntilItReturns) {
    ScriptedRig rig;
    CameraService service({}, rig.options());
    service.grant_consent();
    service.start(CameraRequest::camera(rig.device));
    ASSERT_TRUE(wait_until([&] { return state_of(service) == "streaming"; }));
    rig.camera->hold_reads();
    // Stopping before the read is inside the hold could catch the capture thread between reads,
    // and the run would then end normally without testing the stuck case.
    ASSERT_TRUE(wait_until([&] { return rig.camera->reads_waiting() == 1; }));

    // Returns although the capture thread is still held, so the run goes on counting as active
    // until the read comes back.
    service.stop();
    const Json pending = service.get_quality();
    EXPECT_EQ(pending["flags"], Json::array({"camera_shutdown_pending"}));
    EXPECT_EQ(pending["active"], true);
    EXPECT_TRUE(service.running());

    rig.camera->release_reads();
    ASSERT_TRUE(wait_until([&] { return !service.running(); }));
    const Json ended = service.get_quality();
    EXPECT_EQ(ended["active"], false);
    EXPECT_EQ(ended["state"], "stopped");
    // Checked without a wait, so the source must already be destroyed by the time running()
    // reports false.
    EXPECT_EQ(rig.camera->open_sources(), 0);
}

// Run under the sanitizer build too: the straggler must touch nothing the service freed.
TEST(CameraShutdown, DestroyingTheServiceWithAStuckThreadNeitherHangsNorCallsBackLater) {
    ScriptedRig rig;
    std::atomic<int> calls_after_destruction{0};
    std::atomic<bool> destroyed{false};
    CameraCallbacks callbacks;
    // Adds one only for calls made after the flag is set. The counter and the flag live outside
    // the service's scope, so a late callback would still have valid memory to write to and would
    // be counted.
    callbacks.on_sample = [&](const FeatureSample&) { calls_after_destruction += destroyed ? 1 : 0; };
    callbacks.on_frame = [&](const cv::Mat&, std::int64_t) { calls_after_destruction += destroyed ? 1 : 0; };
    {
        CameraService service(callbacks, rig.options());
        service.grant_consent();
        service.start(CameraRequest::camera(rig.device));
        ASSERT_TRUE(wait_until([&] { return state_of(service) == "streaming"; }));
        rig.camera->hold_reads();
        ASSERT_TRUE(wait_until([&] { return rig.camera->reads_waiting() == 1; }));
    }
    // Set once the destructor has returned, so callbacks made during destruction are not counted.
    destroyed = true;
    rig.camera->release_reads();  // the straggler reads one more frame and winds down
    ASSERT_TRUE(wait_until([&] { return rig.camera->open_sources() == 0; }));
    // No service is left to ask whether the other threads are done, so a fixed pause gives a late
    // callback time to show itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // processing and recording finish
    EXPECT_EQ(calls_after_destruction.load(), 0);
}

// Run under the thread sanitizer too: the last camera thread closes the recorder, whatever
// becomes of the service.
TEST(CameraShutdown, DestroyingTheServiceWhileItRecordsStillClosesTheRecording) {
    TempDir dir;
    const auto folder = dir / "session";
    ScriptedRig rig;
    {
        CameraService service({}, rig.options());
        service.grant_consent(/*retain_video=*/true);
        service.start(CameraRequest::camera(rig.device));
        ASSERT_TRUE(wait_until([&] { return state_of(service) == "streaming"; }));
        service.begin_recording(folder);
        ASSERT_TRUE(wait_until([&] {
            std::error_code missing;
            // The error_code form makes a failed lookup count as "not there yet" instead of
            // throwing out of the wait.
            if (!std::filesystem::exists(folder / "frame_timestamps.jsonl", missing)) return false;
            const std::string ledger = read_file(folder / "frame_timestamps.jsonl");
            // Counting newlines counts finished lines only: two complete lines and a half-written
            // third give 2, and the wait goes on.
            return std::count(ledger.begin(), ledger.end(), '\n') >= 3;
        }));
    }
    // Polled because the recorder may be closed by a camera thread after the destructor has
    // returned.
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(folder / "recording.json"); }));
    const Json manifest = testing::read_manifest(folder);
    // The manifest's totals must equal the lines on disk, so a frame or sample lost in the
    // shutdown would show as a mismatch.
    EXPECT_EQ(manifest["frame_count"], testing::read_json_lines(folder / "frame_timestamps.jsonl").size());
    EXPECT_EQ(manifest["sample_count"], testing::read_json_lines(folder / "feature_samples.jsonl").size());
}

TEST(CameraShutdown, MissingFaceModelsFailTheRunAndEndEveryThread) {
    TempDir empty_models;
    ScriptedRig rig;
    CallbackLog log;
    CameraServiceOptions options = rig.options();
    // A folder without model files makes face processing fail to start while the camera itself
    // works.
    options.tracker.model_dir = empty_models.path();
    CameraService service(log.callbacks(), options);
    service.grant_consent();
    service.start(CameraRequest::camera(rig.device));
    ASSERT_TRUE(wait_until([&] { return !service.running(); }));
    // An assertion and not an expectation, because the next line indexes the first error.
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_THAT(log.errors()[0], StartsWith("Face processing unavailable: "));
    const Json quality = service.get_quality();
    EXPECT_EQ(quality["state"], "failed");
    EXPECT_EQ(quality["active"], false);
    // The failure comes from the processing side, yet the capture side must let go of the camera
    // too.
    EXPECT_EQ(rig.camera->open_sources(), 0);
}

TEST(CameraShutdown, ARunCanBeStartedAgainAfterStopWithAFreshMap) {
    ScriptedRig rig;
    CameraService service({}, rig.options());
    service.grant_consent();
    service.start(CameraRequest::camera(rig.device));
    // The first run has to reach five frames, or a count carried over into the second run could
    // pass the "less than 5" check unnoticed.
    ASSERT_TRUE(wait_until([&] { return service.get_quality()["captured_frames"].get<int>() >= 5; }));
    service.stop();
    service.start(CameraRequest::camera(rig.device));
    // Must run right after start: at 30 frames a second, five new frames take only about 167 ms.
    EXPECT_LT(service.get_quality()["captured_frames"].get<int>(), 5);
    ASSERT_TRUE(wait_until([&] { return state_of(service) == "streaming"; }));
    service.revoke_consent();
    // Checked without a wait, so revoking consent has to end the run before it returns.
    EXPECT_FALSE(service.running());
    EXPECT_THROW(service.start(CameraRequest::camera(rig.device)), PermissionError);
}

TEST(CameraRecordingRequest, BeginRecordingNeedsBothConsentsARunningCameraAndNoRecorder) {
    TempDir dir;
    ScriptedRig rig;
    CameraService service({}, rig.options());
    service.grant_consent(/*retain_video=*/false);
    service.start(CameraRequest::camera(rig.device));
    try {
        service.begin_recording(dir / "a");
        ADD_FAILURE();
    } catch (const PermissionError& error) {
        EXPECT_STREQ(error.what(), "Raw video retention requires explicit consent");
    }
    service.stop();

    service.grant_consent(/*retain_video=*/true);
    try {
        service.begin_recording(dir / "a");
        ADD_FAILURE();
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Start camera before retaining a session");
    }

    service.start(CameraRequest::camera(rig.device));
    service.begin_recording(dir / "a");
    // A ledger line means the recorder exists and has its first frame.
    ASSERT_TRUE(wait_until([&] {
        std::error_code error;
        const auto size = std::filesystem::file_size(dir / "a" / "frame_timestamps.jsonl", error);
        // The error has to be tested as well: on failure file_size returns the largest uintmax_t
        // value, which would pass "size > 0" for a missing file.
        return !error && size > 0;
    }));
    try {
        // Uses a second folder so that the check at the end can show the refused request created
        // nothing.
        service.begin_recording(dir / "b");
        ADD_FAILURE();
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "A recording is already active");
    }
    service.stop();
    // No wait here: stop must have closed the recorder before it returns.
    EXPECT_TRUE(std::filesystem::exists(dir / "a" / "recording.json"));
    EXPECT_FALSE(std::filesystem::exists(dir / "b"));
}

}  // namespace
}  // namespace tavrin
