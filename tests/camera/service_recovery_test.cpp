// Interruptions on the Part's own clock: a silent read, failed reads with bounded reconnects,
// a device that returns, and one that is replaced while away.
#include "camera/camera_constants.hpp"
#include "camera/camera_service.hpp"
#include "camera_test_support.hpp"
#include "core/clock.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace tavrin {
namespace {

using ::testing::ElementsAre;
using testing::CallbackLog;
using testing::ScriptedRig;
using testing::state_of;
using testing::wait_until;

// Runs a CameraService over a scripted camera in real time and checks how it reports and survives
// a stream that stops. The fixture starts a run and waits until samples flow; each test then
// blocks, disconnects or swaps the device and polls the quality map and the sample log until the
// expected state shows. Capture times, the opener's call times and monotonic_ns are compared
// directly with each other, so the checks depend on all three sharing one clock.
constexpr std::int64_t kSecond = 1'000'000'000;

bool sample_has_flag(const FeatureSample& sample, const char* flag) {
    return std::find(sample.flags.begin(), sample.flags.end(), flag) != sample.flags.end();
}

// The first sample captured after `after_ns`.
const FeatureSample* first_sample_after(const std::vector<FeatureSample>& samples, std::int64_t after_ns) {
    for (const FeatureSample& sample : samples) {
        // The pointer refers into the vector passed in, so a caller that passes a temporary must
        // finish with the result inside the same expression.
        if (sample.capture_ns > after_ns) return &sample;
    }
    // Null means "not yet" to the wait conditions, which poll until a later sample turns up.
    return nullptr;
}

class CameraRecovery : public ::testing::Test {
protected:
    void start() {
        service_.grant_consent();
        service_.start(CameraRequest::camera(rig_.device));
        // Three samples prove that capture and processing both work, so whatever a test breaks
        // next hits a live stream and not the start-up.
        ASSERT_TRUE(wait_until([&] { return log_.sample_count() >= 3; }));
    }

    ScriptedRig rig_;
    CallbackLog log_;
    // Declared last because its initializer uses the rig and the log. Members are destroyed in
    // reverse order, so the service goes first, while the log its callbacks write to still exists.
    CameraService service_{log_.callbacks(), rig_.options()};
};

TEST_F(CameraRecovery, ASilentReadReadsInterruptedThenCountsAsAGapNotARecovery) {
    start();
    // The block lasts 1.5 s, so a sample captured more than 1 s after blocked_ns comes from after
    // the silence. A frame from a read already under way lands well before that mark.
    rig_.camera->block_next_read(std::chrono::milliseconds(1500));
    const std::int64_t blocked_ns = monotonic_ns();
    ASSERT_TRUE(wait_until([&] { return state_of(service_) == "interrupted"; }));
    const Json silent = service_.get_quality();
    EXPECT_EQ(silent["recoverable_status"], "Waiting for fresh frames from the selected camera");
    EXPECT_EQ(silent["flags"], Json::array({"camera_interrupted"}));
    EXPECT_EQ(silent["quality"], 0.0);
    // Silence is dated from the last frame that arrived, not from the moment it was noticed.
    EXPECT_EQ(silent["interruption_started_ns"], silent["last_frame_ns"]);
    EXPECT_FALSE(silent.contains("last_interruption_ns")) << "the stored map was marked interrupted";
    const std::int64_t dropped_before = silent["dropped_frames"].get<std::int64_t>();

    ASSERT_TRUE(wait_until([&] { return first_sample_after(log_.samples(), blocked_ns + kSecond) != nullptr; }));
    const Json resumed = service_.get_quality();
    EXPECT_EQ(resumed["state"], "streaming");
    // No read failed and nothing was reopened, so the silence shows up only as dropped frames and
    // a flag on the next sample.
    EXPECT_EQ(resumed["recovery_count"], 0);
    EXPECT_GE(resumed["dropped_frames"].get<std::int64_t>(), dropped_before + 1);
    EXPECT_TRUE(sample_has_flag(*first_sample_after(log_.samples(), blocked_ns + kSecond), "camera_frame_dropped"));
    EXPECT_TRUE(log_.errors().empty());
}

TEST_F(CameraRecovery, ADeviceThatReturnsIsRecoveredOnce) {
    start();
    rig_.camera->set_connected(false);
    const std::int64_t unplugged_ns = monotonic_ns();
    // Reconnection has to begin before the camera comes back, because the test wants a recovery
    // through a reopen: the opening at start plus at least one more gives the two calls checked
    // below.
    ASSERT_TRUE(wait_until([&] { return state_of(service_) == "reconnecting"; }));
    rig_.camera->set_connected(true);
    ASSERT_TRUE(wait_until([&] { return first_sample_after(log_.samples(), unplugged_ns + kSecond) != nullptr; }));

    const Json quality = service_.get_quality();
    EXPECT_EQ(quality["state"], "streaming");
    EXPECT_EQ(quality["recovery_count"], 1);
    EXPECT_TRUE(quality["interruption_started_ns"].is_null());
    EXPECT_TRUE(quality["recoverable_status"].is_null());
    // The start of the finished interruption stays readable here after interruption_started_ns has
    // gone back to null.
    EXPECT_GE(quality["last_interruption_ns"].get<std::int64_t>(), unplugged_ns);
    EXPECT_TRUE(sample_has_flag(*first_sample_after(log_.samples(), unplugged_ns + kSecond), "camera_frame_dropped"));
    EXPECT_GE(rig_.opener->open_calls(), 2);
    EXPECT_TRUE(log_.errors().empty());
}

TEST_F(CameraRecovery, ReconnectsNeverOpenAnotherCameraAtTheSameIndex) {
    start();
    rig_.camera->set_connected(false);
    // Index 0 now belongs to a camera with another name and id. An unchanged call count below
    // therefore means that the opener was not even asked.
    rig_.devices->set({{0, "Another Cam", "another-0", "AUTO", {}}});
    const int opens_before = rig_.opener->open_calls();
    // Two reconnect attempts come and go without opening anything.
    const std::int64_t unplugged_ns = monotonic_ns();
    ASSERT_TRUE(wait_until([&] { return monotonic_ns() - unplugged_ns > 2 * kSecond; }));
    EXPECT_EQ(rig_.opener->open_calls(), opens_before);
    EXPECT_EQ(state_of(service_), "reconnecting");

    rig_.devices->set({rig_.device});
    rig_.camera->set_connected(true);
    ASSERT_TRUE(wait_until([&] { return state_of(service_) == "streaming"; }));
    // The attempts that found the wrong camera do not count; only the one that brought the stream
    // back does.
    EXPECT_EQ(service_.get_quality()["recovery_count"], 1);
}

// One real-time run through the whole unplugged timeline (about 20 seconds).
TEST_F(CameraRecovery, FailedReadsReconnectFiveTimesThenFailAtTwentySeconds) {
    start();
    const int opens_before = rig_.opener->open_calls();
    rig_.camera->set_connected(false);

    struct Observation {
        std::int64_t time_ns;
        std::string state;
    };
    std::vector<Observation> observed;
    ASSERT_TRUE(wait_until(
        [&] {
            const std::string state = state_of(service_);
            // Stores a state only when it differs from the last one, so hundreds of polls shrink
            // to the list of transitions, each with the time it was first seen.
            if (observed.empty() || observed.back().state != state) observed.push_back({monotonic_ns(), state});
            return !service_.running();
        },
        std::chrono::seconds(40)));

    const Json quality = service_.get_quality();
    const std::string expected =
        "The selected camera did not recover within 20 seconds. Restore its live feed and restart the camera.";
    EXPECT_EQ(quality["state"], "failed");
    EXPECT_EQ(quality["error"], expected);
    EXPECT_THAT(log_.errors(), ElementsAre(expected));

    std::vector<std::string> states;
    for (const Observation& observation : observed) states.push_back(observation.state);
    EXPECT_THAT(states, ElementsAre("streaming", "interrupted", "reconnecting", "failed"));

    const std::int64_t started_ns = quality["last_interruption_ns"].get<std::int64_t>();
    ASSERT_EQ(observed.size(), 4u);
    // Polling sees a change at or after the moment it happens, so lower bounds hold on a slow
    // machine, while upper bounds would depend on its load.
    EXPECT_GE(observed[2].time_ns - started_ns, seconds_to_ns(READ_RETRY_GRACE_S));
    EXPECT_GE(observed[3].time_ns - started_ns, seconds_to_ns(RECOVERY_TIMEOUT_S));

    const std::vector<std::int64_t> opens = rig_.opener->open_times_ns();
    // Cuts off the openings made before the unplugging. With one opening at start, the slice
    // begins at the second entry and holds only reconnects.
    const std::vector<std::int64_t> reconnects(opens.begin() + opens_before, opens.end());
    ASSERT_EQ(reconnects.size(), static_cast<std::size_t>(MAX_RECONNECT_ATTEMPTS));
    EXPECT_GE(reconnects.front() - started_ns, seconds_to_ns(READ_RETRY_GRACE_S));
    for (std::size_t i = 1; i < reconnects.size(); ++i) {
        EXPECT_GE(reconnects[i] - reconnects[i - 1], seconds_to_ns(RECONNECT_INTERVAL_S)) << "attempt " << i + 1;
    }
}

}  // namespace
}  // namespace tavrin
