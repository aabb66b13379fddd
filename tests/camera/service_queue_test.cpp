// The bounded frame queue under a slow consumer, and the counters that hold under any load.
#include "camera/camera_service.hpp"
#include "camera/latest_queue.hpp"
#include "camera_test_support.hpp"
#include "support/face_fixture_video.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>

namespace tavrin {
namespace {

using testing::CallbackLog;
using testing::ScriptedRig;
using testing::state_of;
using testing::wait_until;

bool has_flag(const FeatureSample& sample, const char* flag) {
    return std::find(sample.flags.begin(), sample.flags.end(), flag) != sample.flags.end();
}

TEST(LatestQueue, AFullQueueDiscardsItsOldestItem) {
    LatestQueue<int> queue(3);
    EXPECT_EQ(queue.put_latest(1), 0);
    EXPECT_EQ(queue.put_latest(2), 0);
    EXPECT_EQ(queue.put_latest(3), 0);
    EXPECT_EQ(queue.put_latest(4), 1);
    EXPECT_EQ(queue.take(std::chrono::milliseconds(0)), 2);
    EXPECT_EQ(queue.take(std::chrono::milliseconds(0)), 3);
    EXPECT_EQ(queue.take(std::chrono::milliseconds(0)), 4);
    EXPECT_EQ(queue.take(std::chrono::milliseconds(1)), std::nullopt);
}

// Blocks the processing thread inside on_sample until released.
class SampleGate {
public:
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }
    void pass() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !held_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
};

TEST(CameraQueue, FramesPastTheThreeQueuedWhileASampleIsHeldAreDroppedAndFlagged) {
    ScriptedRig rig;
    CallbackLog log;
    SampleGate gate;
    CameraCallbacks callbacks = log.callbacks();
    callbacks.on_sample = [&](const FeatureSample& sample) {
        gate.pass();
        log.add_sample(sample);
    };
    CameraService service(callbacks, rig.options());
    service.grant_consent();
    service.start(CameraRequest::camera(rig.device));
    ASSERT_TRUE(wait_until([&] { return log.sample_count() >= 2; }));

    const int dropped_before = service.get_quality()["dropped_frames"].get<int>();
    gate.hold();
    // The held sample keeps one frame, three wait in the queue, and every later frame pushes the
    // oldest waiting one out.
    ASSERT_TRUE(wait_until([&] { return service.get_quality()["dropped_frames"].get<int>() >= dropped_before + 3; }));
    const std::size_t held = log.sample_count();  // index the held sample will get
    gate.release();
    ASSERT_TRUE(wait_until([&] { return log.sample_count() >= held + 4; }));
    service.stop();

    const std::vector<FeatureSample> samples = log.samples();
    EXPECT_TRUE(has_flag(samples[held + 1], "camera_frame_dropped")) << ::testing::PrintToString(samples[held + 1].flags);
    const Json quality = service.get_quality();
    EXPECT_EQ(quality["processed_frames"].get<std::int64_t>() + quality["dropped_frames"].get<std::int64_t>(),
              quality["captured_frames"].get<std::int64_t>());
}

// Unpaced, the clip is read far faster than it is processed: whatever the machine's load, every
// captured frame is either processed or counted dropped, and a sample carries
// "camera_frame_dropped" exactly when frames before it were skipped.
TEST(CameraQueue, UnpacedFixtureCountsEveryFrameAndFlagsExactlyTheSequenceJumps) {
    TempDir dir;
    const auto clip = dir / "fixture.avi";
    testing::write_face_fixture_video(clip, 90);
    CallbackLog log;
    std::map<std::int64_t, std::int64_t> sequence_of;  // capture time → sequence number
    std::mutex frames_mutex;
    CameraCallbacks callbacks = log.callbacks();
    callbacks.on_frame = [&](const cv::Mat&, std::int64_t capture_ns) {
        std::lock_guard lock(frames_mutex);
        const auto sequence = static_cast<std::int64_t>(sequence_of.size());
        sequence_of[capture_ns] = sequence;
    };
    CameraService service(callbacks);
    service.grant_consent();
    service.start(CameraRequest::video_file(clip, /*realtime=*/false));
    ASSERT_TRUE(wait_until([&] { return !service.running(); }));

    const Json quality = service.get_quality();
    EXPECT_EQ(quality["state"], "stopped");
    EXPECT_EQ(quality["captured_frames"], 90);
    EXPECT_EQ(quality["processed_frames"].get<std::int64_t>() + quality["dropped_frames"].get<std::int64_t>(), 90);
    const std::vector<FeatureSample> samples = log.samples();
    EXPECT_EQ(static_cast<std::int64_t>(samples.size()), quality["processed_frames"].get<std::int64_t>());
    std::int64_t previous = -1;
    for (const FeatureSample& sample : samples) {
        ASSERT_TRUE(sequence_of.count(sample.capture_ns));
        const std::int64_t sequence = sequence_of[sample.capture_ns];
        EXPECT_EQ(has_flag(sample, "camera_frame_dropped"), sequence != previous + 1) << "frame " << sequence;
        previous = sequence;
    }
}

}  // namespace
}  // namespace tavrin
