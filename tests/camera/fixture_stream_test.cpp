// The real service on a Motion-JPEG clip of the face fixture, through the real tracker and
// feature extractor.
#include "camera/camera_service.hpp"
#include "camera_test_support.hpp"
#include "core/clock.hpp"
#include "core/files.hpp"
#include "signals/window_builder.hpp"
#include "support/face_fixture_video.hpp"
#include "support/temp_dir.hpp"
#include "contracts/feature_layout.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>

namespace tavrin {
namespace {

using ::testing::HasSubstr;
using testing::CallbackLog;
using testing::wait_until;

// The pacing check divides by 30 frames per second, so this count and that rate together give the
// length of the clip.
constexpr int kClipFrames = 120;  // 4 s

// Each test gets its own freshly written clip in its own temporary folder, so a run cannot be
// affected by a file left by another.
class FixtureStream : public ::testing::Test {
protected:
    void SetUp() override { testing::write_face_fixture_video(clip_, kClipFrames); }

    TempDir dir_;
    // Must stay declared after dir_: members are initialised in declaration order, and this path
    // is built from dir_.
    std::filesystem::path clip_ = dir_ / "fixture.avi";
};

TEST_F(FixtureStream, PacedClipGivesTimedSamplesAndAWindowThenStopsAtTheEnd) {
    WindowBuilder builder;
    CallbackLog log;
    std::vector<std::int64_t> frame_times;
    std::mutex frame_mutex;
    CameraCallbacks callbacks = log.callbacks();
    // Replacing on_sample displaces the handler the log supplied, so the sample is passed to the
    // log by hand. Without that second call log.samples() would not see it, and the checks on the
    // samples below would have nothing to read.
    callbacks.on_sample = [&](const FeatureSample& sample) {
        builder.add(sample);
        log.add_sample(sample);
    };
    callbacks.on_frame = [&](const cv::Mat&, std::int64_t capture_ns) {
        // Frames arrive while the test thread is waiting, so the push takes a lock. The reads
        // further down take none, because they come after running() has turned false.
        std::lock_guard lock(frame_mutex);
        frame_times.push_back(capture_ns);
    };
    CameraService service(callbacks);
    service.grant_consent();
    // Taken before start(), so the time spent opening the clip can only lengthen the measured
    // offsets and cannot make the lower bound on a frame's time fail.
    const std::int64_t started_ns = monotonic_ns();
    service.start(CameraRequest::video_file(clip_, /*realtime=*/true));

    ASSERT_TRUE(wait_until([&] { return !service.running(); }));

    const Json quality = service.get_quality();
    EXPECT_EQ(quality["state"], "stopped");
    EXPECT_EQ(quality["active"], false);
    EXPECT_EQ(quality["source"], "local_video_fixture_or_replay");
    EXPECT_EQ(quality["backend"], "FFMPEG");
    EXPECT_TRUE(log.errors().empty());

    ASSERT_EQ(frame_times.size(), static_cast<std::size_t>(kClipFrames));
    for (std::size_t n = 0; n < frame_times.size(); ++n) {
        // Only a lower bound: a late frame passes, an early one fails. Frame 1 may not come before
        // 33,333,333 ns and frame 119 not before 3,966,666,666 ns. Multiplying before the integer
        // division keeps the fraction of a second.
        EXPECT_GE(frame_times[n] - started_ns, static_cast<std::int64_t>(n) * 1'000'000'000 / 30) << "frame " << n;
    }

    const std::vector<FeatureSample> samples = log.samples();
    ASSERT_FALSE(samples.empty());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        EXPECT_EQ(samples[i].values.size(), FEATURE_NAMES.size());
        EXPECT_GE(samples[i].processed_ns, samples[i].capture_ns);
        if (i > 0) {
            EXPECT_GT(samples[i].capture_ns, samples[i - 1].capture_ns);
        }
    }
    EXPECT_EQ(samples.back().diagnostics["face_count"], 1);
    EXPECT_GT(samples.back().quality, 0.8) << ::testing::PrintToString(samples.back().flags);
    // Once the service has stopped, a captured frame has been either processed or dropped, so the
    // two counts must add up to the captured one.
    EXPECT_EQ(quality["processed_frames"].get<std::int64_t>() + quality["dropped_frames"].get<std::int64_t>(),
              quality["captured_frames"].get<std::int64_t>());
    // A window 1.5 s into the clip: 0.5 s before the onset, 1.5 s after it. Its validity needs
    // the processing to keep up with the clip, which a saturated machine cannot promise.
    const ResponseWindow window = builder.build(frame_times.front() + 1'500'000'000);
    EXPECT_EQ(window.series.cols(), static_cast<Eigen::Index>(FEATURE_NAMES.size()));
    if (quality["dropped_frames"] == 0) {
        EXPECT_TRUE(window.valid) << ::testing::PrintToString(window.flags);
    } else {
        std::cout << "window validity not checked: the machine dropped " << quality["dropped_frames"]
                  << " frames\n";
    }
}

// Outcome of running a file to its end: the error, if any, and the frames it yielded.
struct FileRun {
    std::vector<std::string> errors;
    Json quality;
};

// Plays a file unpaced and returns what was left once the service stopped. The log is declared
// before the service, so it is destroyed after it and outlives the callbacks that write to it.
FileRun run_file(const std::filesystem::path& file) {
    CallbackLog log;
    CameraService service(log.callbacks());
    service.grant_consent();
    service.start(CameraRequest::video_file(file, /*realtime=*/false));
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. After a timeout
    // the helper still returns whatever has been collected.
    EXPECT_TRUE(wait_until([&] { return !service.running(); }));
    return {log.errors(), service.get_quality()};
}

TEST(BadVideoFile, AFileThatOpensButYieldsNoFrameFailsWithASentence) {
    TempDir dir;
    // Zero frames gives a file with a container but no picture in it, so the failure has to come
    // from reading and not from opening.
    testing::write_face_fixture_video(dir / "empty.avi", 0);
    const FileRun run = run_file(dir / "empty.avi");
    ASSERT_EQ(run.errors.size(), 1u);
    EXPECT_EQ(run.errors[0], "The video file " + (dir / "empty.avi").string() + " holds no readable frame");
    EXPECT_EQ(run.quality["state"], "failed");
    EXPECT_EQ(run.quality["active"], false);
}

TEST(BadVideoFile, ACorruptFileFailsToOpen) {
    TempDir dir;
    {
        std::ofstream garbage(dir / "garbage.avi", std::ios::binary);
        // Repeatable garbage: the bytes run 0, 239, 222 and so on, the same in each run. The
        // enclosing block closes the stream, so the bytes are on disk before the service opens the
        // file.
        for (int i = 0; i < 5000; ++i) garbage << static_cast<char>(i * 7919 % 256);
    }
    const FileRun run = run_file(dir / "garbage.avi");
    ASSERT_EQ(run.errors.size(), 1u);
    // Either message is accepted, since the video back end may reject such bytes on opening or
    // accept them and then deliver nothing.
    EXPECT_THAT(run.errors[0], ::testing::AnyOf(HasSubstr("holds no readable frame"),
                                                HasSubstr("Could not open Video file through AUTO")));
    EXPECT_EQ(run.quality["state"], "failed");
}

// A clip cut in half: its readable frames are delivered and the run ends, or it fails with a
// sentence; either way nothing hangs and the map says which.
TEST(BadVideoFile, ATruncatedFileEndsCleanlyOrFailsWithASentence) {
    TempDir dir;
    testing::write_face_fixture_video(dir / "whole.avi", 30);
    const std::string bytes = read_file(dir / "whole.avi");
    {
        std::ofstream cut(dir / "cut.avi", std::ios::binary);
        // Half of the bytes, rounded down. The block around the stream flushes and closes it
        // before the file is played.
        cut.write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 2));
    }
    const FileRun run = run_file(dir / "cut.avi");
    if (run.errors.empty()) {
        EXPECT_EQ(run.quality["state"], "stopped");
        EXPECT_GT(run.quality["captured_frames"].get<int>(), 0);
        // A run without an error must have delivered between 1 and 29 frames: some of the clip,
        // but not the whole of it.
        EXPECT_LT(run.quality["captured_frames"].get<int>(), 30);
    } else {
        EXPECT_EQ(run.quality["state"], "failed");
        // The status map must carry the same sentence that went to the error callback, so a caller
        // polling the one learns what a listener to the other was told.
        EXPECT_EQ(run.quality["error"], run.errors[0]);
    }
}

}  // namespace
}  // namespace tavrin
