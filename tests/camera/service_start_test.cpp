// What `start` refuses before anything is opened, and which routes a device record may open.
#include "camera/camera_service.hpp"
#include "camera_test_support.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace tavrin {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::CallbackLog;
using testing::ScriptedRig;
using testing::state_of;
using testing::wait_until;

// Checks how CameraService treats a request up to the point where a device opens. Requests that
// lack consent or are malformed make start throw, and the quality map stays as it was. Requests
// that fail later, while the device is looked up or opened or the recording folder is created, let
// start return; the failure then arrives through on_error and a "failed" state. The scripted
// opener's calls show which routes were tried, so a test can tell a refusal before opening from a
// failed open.
constexpr const char* kDeviceChanged =
    "The selected camera changed or disconnected. Refresh devices and select it again.";

// One row of the refusal table: which consents to grant, the request to make, and the exception
// expected. A true permission flag expects PermissionError, a false one expects another Error.
struct Refusal {
    const char* name;
    bool camera_consent;
    bool video_consent;
    CameraRequest request;
    const char* message;
    bool permission;
};

CameraRequest with_retention(CameraRequest request) {
    // The folder only needs to be set, since the rows that use it are refused for lack of consent.
    request.retention_dir = std::filesystem::temp_directory_path() / "tavrin-never-created";
    return request;
}

CameraRequest with_width(int width) {
    // The other fields keep their defaults, so the width is the only thing that can cause the
    // refusal.
    CameraRequest request;
    request.width = width;
    return request;
}

CameraRequest with_fps(double fps) {
    CameraRequest request;
    request.fps = fps;
    return request;
}

TEST(CameraStart, RefusalsLeaveTheMapAloneAndOpenNothing) {
    // The second row breaks two rules at once, with no camera consent and a retention folder. Its
    // expected message fixes the order of the checks: camera consent comes before the video
    // opt-in.
    const Refusal refusals[] = {
        {"no consent", false, false, {}, "Camera consent must be accepted before acquisition", true},
        {"no consent before the opt-in check", false, false, with_retention({}),
         "Camera consent must be accepted before acquisition", true},
        {"retention without the opt-in", true, false, with_retention({}),
         "Raw video retention requires a separate explicit opt-in", true},
        {"width 63", true, false, with_width(63), "Invalid camera format", false},
        {"zero frame rate", true, false, with_fps(0.0), "Invalid camera format", false},
        {"missing video file", true, false, CameraRequest::video_file("/nonexistent/clip.avi"),
         "Video source must be an existing local file", false},
        {"folder as video file", true, false, CameraRequest::video_file("/tmp"),
         "Video source must be an existing local file", false},
        {"negative index", true, false, CameraRequest::camera_index(-1), "Camera index must not be negative", false},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        ScriptedRig rig;
        CameraService service({}, rig.options());
        // Rows without camera consent skip the call altogether, so their service is in the state
        // it was built in.
        if (refusal.camera_consent) service.grant_consent(refusal.video_consent);
        const Json before = service.get_quality();
        try {
            service.start(refusal.request);
            ADD_FAILURE() << "started";
        } catch (const PermissionError& error) {
            // Handlers are tried in order, so the specific type stands first. A row that expected
            // a plain Error fails here even if its text matches.
            EXPECT_TRUE(refusal.permission);
            EXPECT_EQ(std::string(error.what()), refusal.message);
        } catch (const Error& error) {
            EXPECT_FALSE(refusal.permission);
            EXPECT_EQ(std::string(error.what()), refusal.message);
        }
        // Compares the whole map, so a refusal may not even leave its error text behind.
        EXPECT_EQ(service.get_quality(), before);
        EXPECT_EQ(before["state"], "stopped");
        EXPECT_FALSE(service.running());
        EXPECT_EQ(rig.opener->open_calls(), 0);
    }
}

TEST(CameraStart, SecondStartWhileRunningIsRefusedAndTheRunGoesOn) {
    ScriptedRig rig;
    CameraService service({}, rig.options());
    service.grant_consent();
    service.start(CameraRequest::camera(rig.device));
    ASSERT_TRUE(wait_until([&] { return state_of(service) == "streaming"; }));
    EXPECT_THROW(
        {
            try {
                service.start(CameraRequest::camera(rig.device));
            } catch (const Error& error) {
                EXPECT_STREQ(error.what(), "Camera is already running");
                // EXPECT_THROW checks only the type, so the inner handler checks the text and then
                // passes the same exception on.
                throw;
            }
        },
        Error);
    // One call in total belongs to the first start, so the refused one did not reach the opener.
    EXPECT_EQ(rig.opener->open_calls(), 1);
    EXPECT_EQ(state_of(service), "streaming");
    // The state can turn to streaming before a sample is ready. Waiting for one makes the null
    // check after stop mean that stop cleared it.
    ASSERT_TRUE(wait_until([&] { return service.get_timestamped_sample() != nullptr; }));
    service.stop();
    EXPECT_FALSE(service.running());
    EXPECT_EQ(state_of(service), "stopped");
    EXPECT_EQ(service.get_timestamped_sample(), nullptr);
}

TEST(CameraStart, EnumerationOpensNothing) {
    ScriptedRig rig;
    CameraService service({}, rig.options());
    service.grant_consent();
    EXPECT_THAT(service.enumerate_devices(), ElementsAre(rig.device));
    // Listing devices must not touch the camera, even with consent granted.
    EXPECT_EQ(rig.opener->open_calls(), 0);
    EXPECT_EQ(rig.camera->open_sources(), 0);
}

TEST(CameraStart, ARecordOpensItsResolvedRouteThenItsAlternatesAndNothingElse) {
    ScriptedRig rig;
    // Listed at a new index now, with an alternate through another back end; neither opens.
    const DeviceRecord alternate{5, "Scripted Cam", "dshow:5", "DSHOW", {}};
    // The selected record is found again by its name and id at index 3, not at the index it was
    // chosen with. Index 7 belongs to another camera and must not be tried.
    rig.devices->set({{7, "Other Cam", "other", "AUTO", {}}, {3, "Scripted Cam", "scripted-0", "AUTO", {alternate}}});
    CallbackLog log;
    CameraService service(log.callbacks(), rig.options());
    service.grant_consent();
    service.start(CameraRequest::camera(rig.device));
    ASSERT_TRUE(wait_until([&] { return !service.running(); }));

    const std::vector<CaptureRoute> routes = rig.opener->routes();
    // Guards the indexing below and also proves that no third route was tried.
    ASSERT_EQ(routes.size(), 2u);
    // The order matters: the device's current route goes first and its alternate only after that
    // has failed. std::get throws if the target is not held as an int.
    EXPECT_EQ(std::get<int>(routes[0].target), 3);
    EXPECT_EQ(routes[0].backend, "AUTO");
    EXPECT_EQ(std::get<int>(routes[1].target), 5);
    EXPECT_EQ(routes[1].backend, "DSHOW");
    // The message names the back ends in the order they were tried, matching attempted_backends
    // below.
    const std::string expected =
        "Could not open Scripted Cam through AUTO, DSHOW. Check that its live feed is running and close other apps "
        "using that camera, then retry.";
    EXPECT_THAT(log.errors(), ElementsAre(expected));
    const Json quality = service.get_quality();
    EXPECT_EQ(quality["state"], "failed");
    EXPECT_EQ(quality["error"], expected);
    EXPECT_EQ(quality["attempted_backends"], Json::array({"AUTO", "DSHOW"}));
    EXPECT_EQ(quality["flags"], Json::array({"camera_error"}));
}

TEST(CameraStart, ARecordThatNoLongerResolvesToOneDeviceFailsBeforeAnyOpen) {
    const DeviceRecord chosen{0, "Scripted Cam", "scripted-0", "AUTO", {}};
    // The name and the id must both match, and exactly one device may do so. The renamed row keeps
    // its id and is still refused, and two equal matches are refused instead of taking the first.
    const std::vector<std::pair<const char*, std::vector<DeviceRecord>>> lists = {
        {"gone", {}},
        {"renamed", {{0, "Scripted Cam (2)", "scripted-0", "AUTO", {}}}},
        {"another camera at its index", {{0, "Other Cam", "other-0", "AUTO", {}}}},
        {"two matches", {chosen, {1, "Scripted Cam", "scripted-0", "AUTO", {}}}},
    };
    for (const auto& [name, list] : lists) {
        SCOPED_TRACE(name);
        ScriptedRig rig;
        rig.devices->set(list);
        CallbackLog log;
        CameraService service(log.callbacks(), rig.options());
        service.grant_consent();
        // Does not throw, because the lookup happens after start has accepted the request; the
        // refusal arrives through on_error.
        service.start(CameraRequest::camera(chosen));
        ASSERT_TRUE(wait_until([&] { return !service.running(); }));
        EXPECT_THAT(log.errors(), ElementsAre(kDeviceChanged));
        EXPECT_EQ(service.get_quality()["state"], "failed");
        EXPECT_EQ(rig.opener->open_calls(), 0);
    }
}

TEST(CameraStart, AnIndexWithNoCameraFailsWithTheOpenMessage) {
    ScriptedRig rig;
    CallbackLog log;
    CameraService service(log.callbacks(), rig.options());
    service.grant_consent();
    service.start(CameraRequest::camera_index(4));
    ASSERT_TRUE(wait_until([&] { return !service.running(); }));
    // A bare index has no device name, so index 4 appears in the message as "Camera 4".
    EXPECT_THAT(log.errors(), ElementsAre("Could not open Camera 4 through AUTO. Check that its live feed is running and "
                                          "close other apps using that camera, then retry."));
}

TEST(CameraStart, RecordingFolderThatCannotBeCreatedFailsTheRunWithoutHalfFiles) {
    TempDir dir;
    {
        // The inner scope closes the stream, so the file is on disk before the service tries to
        // use its path.
        std::ofstream blocker(dir / "plain-file");
        blocker << "not a folder";
    }
    ScriptedRig rig;
    CallbackLog log;
    CameraService service(log.callbacks(), rig.options());
    service.grant_consent(/*retain_video=*/true);
    CameraRequest request = CameraRequest::camera(rig.device);
    // The path runs through a regular file, so creating the folder fails whatever rights the test
    // has.
    request.retention_dir = dir / "plain-file" / "session";
    service.start(request);
    ASSERT_TRUE(wait_until([&] { return !service.running(); }));
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_THAT(log.errors()[0], HasSubstr("could not be created"));
    EXPECT_EQ(service.get_quality()["state"], "failed");
    // However far the run got before the folder failed, no source may stay open.
    EXPECT_EQ(rig.camera->open_sources(), 0);
}

}  // namespace
}  // namespace tavrin
