/*
 * Checks how a camera status record becomes a usable-or-not answer with a message, a hint for the
 * user and a text checklist. The readiness cases start from one healthy record, overwrite a few
 * keys and compare the result at a fixed time. The hint cases pass bare flag lists, and the
 * checklist is compared as whole text, once filled and once from an empty record. No camera or
 * window is involved.
 */
#include "ui/session/camera_readiness.hpp"

#include <gtest/gtest.h>

using namespace tavrin;
using namespace tavrin::ui;

namespace {

// Nanoseconds, 50 s on an arbitrary clock. It is passed in as the current time, so sample ages are
// exact to the nanosecond.
constexpr std::int64_t kNow = 50'000'000'000;

// One face, 30 frames a second, fresh frames and samples, quality 0.7.
Json streaming() {
    return {{"active", true},          {"state", "streaming"}, {"last_frame_ns", kNow - 20'000'000},
            {"last_sample_ns", kNow - 40'000'000}, {"face_count", 1}, {"actual_fps", 30.0},
            {"processed_fps", 29.5},   {"quality", 0.7},       {"flags", Json::array()}};
}

// Works on its own copy and replaces top-level keys whole. A null is stored as a null and does not
// remove the key, which the "no sample yet" case relies on.
Json with(Json record, const Json& changes) {
    for (auto it = changes.begin(); it != changes.end(); ++it) record[it.key()] = it.value();
    return record;
}

TEST(CameraReadinessTest, FirstFailingCheckDecides) {
    struct Case {
        const char* name;
        bool running;
        Json quality;
        bool usable;
        QString detail;
    };
    // Cases sit on both sides of the limits: a sample aged exactly 1,000,000,000 ns passes and one
    // nanosecond more fails; quality 0.6 passes and 0.59 fails. A null rate counts as too slow.
    const Case cases[] = {
        {"no camera", false, streaming(), false, "Start the camera in Camera & signal."},
        // The error wins over everything after it.
        {"error", true, with(streaming(), {{"error", "Camera <b>0</b> failed"}, {"face_count", 2}}), false,
         "Camera <b>0</b> failed"},
        {"reconnecting", true, with(streaming(), {{"state", "reconnecting"}, {"recoverable_status", "Reconnecting…"}}),
         false, "Reconnecting…"},
        {"inactive", true, with(streaming(), {{"active", false}}), false, "Waiting for camera frames."},
        {"stale samples", true, with(streaming(), {{"last_sample_ns", kNow - 1'000'000'001}}), false,
         "Waiting for fresh camera frames and face tracking."},
        {"no sample yet", true, with(streaming(), {{"last_sample_ns", nullptr}}), false,
         "Waiting for fresh camera frames and face tracking."},
        {"sample exactly 1 s old", true, with(streaming(), {{"last_sample_ns", kNow - 1'000'000'000}}), true,
         "Fresh camera signal is ready."},
        {"two faces", true, with(streaming(), {{"face_count", 2}}), false,
         "Keep one face fully visible in the camera preview."},
        {"slow camera", true, with(streaming(), {{"actual_fps", 9.9}}), false,
         "Camera is too slow. Improve the connection or reduce resolution."},
        {"slow tracking", true, with(streaming(), {{"processed_fps", nullptr}}), false,
         "Face tracking is too slow. Lower camera resolution or close other busy applications."},
        {"low quality", true, with(streaming(), {{"quality", 0.59}, {"flags", {"low_light"}}}), false,
         "Use even light in front of your face and avoid bright backlighting."},
        {"at the threshold", true, with(streaming(), {{"quality", 0.6}}), true, "Fresh camera signal is ready."},
    };
    for (const Case& c : cases) {
        const SignalReadiness readiness = camera_readiness(c.running, c.quality, 0.6, kNow);
        EXPECT_EQ(readiness.usable, c.usable) << c.name;
        // The text is compared exactly, so markup inside a camera error has to come through
        // unchanged.
        EXPECT_EQ(readiness.detail, c.detail) << c.name;
    }
}

TEST(CameraReadinessTest, HintFollowsTheFirstMatchingFlag) {
    // The hint's own ranking decides, not the position in the list: "low_light" comes first in two
    // cases, yet "roi_invalid" and "face_lost" win.
    const std::pair<Json, QString> cases[] = {
        {{"low_light", "roi_invalid"}, "Center your whole face with space around it; keep both eyes visible."},
        {{"multiple_faces", "face_lost"}, "Only one face should be visible."},
        {{"low_light", "face_lost"}, "Face tracking lost. Face the camera with both eyes visible."},
        {{"backlight_strong"}, "Use even light in front of your face and avoid bright backlighting."},
        {Json::array(), "Keep your face centered and still, with both eyes clearly lit."},
    };
    for (const auto& [flags, hint] : cases) {
        EXPECT_EQ(camera_quality_hint({{"flags", flags}}), hint) << flags.dump();
    }
}

TEST(CameraReadinessTest, ChecklistLinesUpItsValues) {
    // Numbers are rounded for display: 12.34 ms prints as 12.3 and quality 0.7 as 70%.
    EXPECT_EQ(quality_checklist(with(streaming(), {{"dropped_frames", 3}, {"latency_ms", 12.34},
                                                   {"flags", {"low_light", "blink"}}, {"backend", "FFMPEG"}})),
              "Faces detected     1\n\nCapture rate          30.0 FPS\nProcessing rate     29.5 FPS\n\n"
              "Dropped / skipped   3\nProcessing latency  12.3 ms\n\nTracking quality     70%\n"
              "Flags  low_light, blink\n\nBackend  FFMPEG");
    // Absent keys fall back to zeros, "None" and "Unavailable", so an empty record still gives
    // every line.
    EXPECT_EQ(quality_checklist(Json::object()),
              "Faces detected     0\n\nCapture rate          0.0 FPS\nProcessing rate     0.0 FPS\n\n"
              "Dropped / skipped   0\nProcessing latency  0.0 ms\n\nTracking quality     0%\n"
              "Flags  None\n\nBackend  Unavailable");
}

}  // namespace
