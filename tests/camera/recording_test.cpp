// Opt-in raw recording through the running service: the ledger, the samples, the manifest and the
// video must agree with each other and with what the service delivered.
#include "camera/camera_service.hpp"
#include "camera/replay_samples.hpp"
#include "camera/session_recorder.hpp"
#include "camera_test_support.hpp"
#include "recording_test_support.hpp"
#include "support/face_fixture_video.hpp"
#include "support/private_files.hpp"
#include "support/temp_dir.hpp"
#include "contracts/feature_layout.hpp"
#include "core/files.hpp"

#include <opencv2/core.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace tavrin {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::CallbackLog;
using testing::decode_video;
using testing::keys_of;
using testing::read_json_lines;
using testing::read_manifest;
using testing::ScriptedRig;
using testing::wait_until;

// NaN compares unequal to itself, so a plain == would report a difference wherever both sides lack
// a value. NaN against a number, or against infinity, still counts as different.
bool same_float(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// Frames of one grey level each, 20 + 5 n: no face, so tracking them is quick.
void write_grey_levels_clip(const std::filesystem::path& clip, int frames) {
    // The grey level stays within a byte for up to 48 frames: frame 47 is 20 + 5 * 47 = 255. Later
    // frames would saturate at 255 and could no longer be told apart. The writer finishes the file
    // when it goes out of scope.
    cv::VideoWriter writer(clip.string(), cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 30.0,
                           cv::Size(640, 480));
    for (int i = 0; i < frames; ++i) writer.write(cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(20 + 5 * i)));
}

// Checks one recording from several sides: ledger against clip, manifest against ledger and sample
// rows, decoded video against ledger, and replayed samples against those the callback received.
TEST(Recording, FixtureClipRecordingAgreesWithItselfAndWithTheDeliveredSamples) {
    TempDir dir;
    const auto clip = dir / "fixture.avi";
    testing::write_face_fixture_video(clip, 45);
    const auto session = dir / "session";
    CallbackLog log;
    CameraService service(log.callbacks());
    // Recording is requested in two places: consent that includes keeping video, here, and a
    // retention folder on the request below.
    service.grant_consent(/*retain_video=*/true);
    CameraRequest request = CameraRequest::video_file(clip, /*realtime=*/true);
    request.retention_dir = session;
    service.start(request);
    ASSERT_TRUE(wait_until([&] { return !service.running(); }));
    // The streamed message is evaluated only when the assertion fails, which is when the list has
    // a first element to show.
    ASSERT_TRUE(log.errors().empty()) << log.errors().front();

    const std::vector<Json> ledger = read_json_lines(session / "frame_timestamps.jsonl");
    ASSERT_EQ(ledger.size(), 45u);
    for (std::size_t n = 0; n < ledger.size(); ++n) {
        // ElementsAre compares order as well as names, so a key that moves within the line fails
        // just as a missing one does.
        EXPECT_THAT(keys_of(ledger[n]), ElementsAre("video_index", "capture_ns", "capture_sequence", "source_pts_ms"));
        EXPECT_EQ(ledger[n]["video_index"], n);
        EXPECT_EQ(ledger[n]["capture_sequence"], n);
        // The source position follows the clip's nominal rate and not the wall clock: 0 ms for
        // frame 0, 33.333 ms for frame 1 and 1466.667 ms for frame 44.
        EXPECT_NEAR(ledger[n]["source_pts_ms"].get<double>(), static_cast<double>(n) * 1000.0 / 30.0, 1e-6);
        if (n > 0) {
            EXPECT_GT(ledger[n]["capture_ns"].get<std::int64_t>(), ledger[n - 1]["capture_ns"].get<std::int64_t>());
        }
    }

    const std::vector<Json> rows = read_json_lines(session / "feature_samples.jsonl");
    ASSERT_FALSE(rows.empty());
    for (const Json& row : rows) {
        EXPECT_THAT(keys_of(row), ElementsAre("capture_ns", "processed_ns", "values", "quality", "flags", "landmarks",
                                              "diagnostics"));
    }

    const Json manifest = read_manifest(session);
    EXPECT_THAT(keys_of(manifest),
                ElementsAre("format_version", "feature_version", "feature_names", "timestamp_clock", "video_timing",
                            "nominal_container_fps", "size", "raw_video_opt_in", "frame_count", "sample_count",
                            "dropped_recording_frames"));
    EXPECT_EQ(manifest["format_version"], "1.0.0");
    EXPECT_EQ(manifest["feature_names"], Json(FEATURE_NAMES));
    EXPECT_EQ(manifest["nominal_container_fps"], 30.0);
    EXPECT_EQ(manifest["size"], Json::array({640, 480}));
    EXPECT_EQ(manifest["raw_video_opt_in"], true);
    EXPECT_EQ(manifest["frame_count"], ledger.size());
    EXPECT_EQ(manifest["sample_count"], rows.size());
    EXPECT_EQ(manifest["dropped_recording_frames"], 0);
    // Decoding the file counts the frames that can really be read back, independently of what the
    // manifest claims.
    EXPECT_EQ(decode_video(session / "camera.avi").size(), ledger.size());

    // What the service delivered is exactly what replay gives back.
    const std::vector<FeatureSample> delivered = log.samples();
    RecordedSamples replay = replay_samples(session);
    for (const FeatureSample& expected : delivered) {
        std::optional<FeatureSample> replayed = replay.next();
        // Stops the test before the dereferences below when the file holds fewer samples than were
        // delivered.
        ASSERT_TRUE(replayed.has_value());
        EXPECT_EQ(replayed->capture_ns, expected.capture_ns);
        EXPECT_EQ(replayed->processed_ns, expected.processed_ns);
        EXPECT_EQ(replayed->quality, expected.quality);
        EXPECT_EQ(replayed->flags, expected.flags);
        ASSERT_EQ(replayed->values.size(), expected.values.size());
        for (std::size_t i = 0; i < expected.values.size(); ++i) {
            // Missing features are NaN in the delivered sample and must come back as NaN, hence
            // the helper instead of EXPECT_EQ.
            EXPECT_TRUE(same_float(replayed->values[i], expected.values[i])) << FEATURE_NAMES[i];
        }
        // Presence must match first, as the comparison below dereferences both sides once the
        // expected sample has landmarks.
        ASSERT_EQ(replayed->landmarks.has_value(), expected.landmarks.has_value());
        if (expected.landmarks) {
            EXPECT_TRUE(*replayed->landmarks == *expected.landmarks);
        }
    }
    // The loop runs only over delivered samples, so this is what catches an extra row in the file.
    EXPECT_FALSE(replay.next().has_value());
}

// Frames that differ from each other (a grey level per frame) decode in ledger order.
TEST(Recording, DecodedFramesFollowTheLedger) {
    TempDir dir;
    const auto clip = dir / "levels.avi";
    write_grey_levels_clip(clip, 40);
    const auto session = dir / "session";
    CameraService service;
    service.grant_consent(/*retain_video=*/true);
    CameraRequest request = CameraRequest::video_file(clip, /*realtime=*/false);
    request.retention_dir = session;
    service.start(request);
    ASSERT_TRUE(wait_until([&] { return !service.running(); }));

    const std::vector<Json> ledger = read_json_lines(session / "frame_timestamps.jsonl");
    const std::vector<cv::Mat> frames = decode_video(session / "camera.avi");
    // Needed before the loop, which uses one index for both the frames and the ledger.
    ASSERT_EQ(frames.size(), ledger.size());
    for (std::size_t n = 0; n < frames.size(); ++n) {
        const int sequence = ledger[n]["capture_sequence"].get<int>();
        // The expected level comes from the capture sequence rather than the video index, so a
        // frame discarded by the recorder does not upset the check. Sequence 10 should read 70,
        // with neighbours at 65 and 75. A tolerance of 2 absorbs compression loss yet is too small
        // to let an adjacent frame pass.
        EXPECT_NEAR(cv::mean(frames[n])[0], 20 + 5 * sequence, 2.0) << "video index " << n;
    }
}

// A sample consumer slower than the frames of an unpaced clip: capture and the video finish long
// before processing, and the recording stays open until processing has handed over its last sample.
TEST(Recording, ASlowSampleConsumerLosesNoSampleOfTheRecording) {
    TempDir dir;
    const auto clip = dir / "levels.avi";
    write_grey_levels_clip(clip, 30);
    CallbackLog log;
    CameraCallbacks callbacks = log.callbacks();
    callbacks.on_sample = [&log](const FeatureSample& sample) {
        // The delay holds up the delivery of samples, not the reading of the clip. The sample is
        // logged after it, so the count in the log trails the captured frames.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        log.add_sample(sample);
    };
    CameraService service(callbacks);
    service.grant_consent(/*retain_video=*/true);
    CameraRequest request = CameraRequest::video_file(clip, /*realtime=*/false);
    request.retention_dir = dir / "session";
    service.start(request);
    ASSERT_TRUE(wait_until([&] { return !service.running(); }));

    EXPECT_TRUE(log.errors().empty()) << log.errors().front();
    const std::size_t delivered = log.sample_count();
    // How many samples arrive depends on how many frames are dropped while the consumer sleeps, so
    // no fixed number is expected, only that the service, the sample file and the manifest agree
    // on it.
    EXPECT_GT(delivered, 0u);
    EXPECT_EQ(service.get_quality()["processed_frames"], delivered);
    EXPECT_EQ(read_json_lines(dir / "session" / "feature_samples.jsonl").size(), delivered);
    EXPECT_EQ(read_manifest(dir / "session")["sample_count"], delivered);
}

// A camera that comes back at another frame size cannot put a frame of that size into the video.
TEST(Recording, AFrameOfAnotherSizeIsRefusedAndTheLedgerKeepsOnlyTheFramesWritten) {
    TempDir dir;
    SessionRecorder recorder(dir / "session", 30.0, cv::Size(640, 480));
    const cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(90));
    recorder.write_frame(frame, 1'000'000, 0, std::nullopt);
    recorder.write_frame(frame, 34'000'000, 1, std::nullopt);
    try {
        recorder.write_frame(cv::Mat(240, 320, CV_8UC3, cv::Scalar::all(90)), 67'000'000, 2, std::nullopt);
        // Reached only if the call above did not throw.
        ADD_FAILURE() << "a 320 x 240 frame went into a 640 x 480 recording";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Camera frame size changed from 640 x 480 to 320 x 240 during the recording");
    }
    // The refused frame must leave the recorder usable: closing still writes the manifest, and the
    // ledger, frame count and video each hold the two earlier frames.
    recorder.close();
    EXPECT_EQ(read_json_lines(dir / "session" / "frame_timestamps.jsonl").size(), 2u);
    EXPECT_EQ(read_manifest(dir / "session")["frame_count"], 2);
    EXPECT_EQ(decode_video(dir / "session" / "camera.avi").size(), 2u);
}

// A camera reporting half a frame per second, read as fast as it goes while the encoder works
// on large noisy frames: the recording queue must discard, and every count must still agree.
TEST(Recording, QueueDiscardsLeaveGapsOnlyInTheCaptureSequenceAndAreCounted) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "Instrumented capture runs slower than the uninstrumented encoder: the queue never fills";
#endif
    TempDir dir;
    cv::Mat noise(480, 640, CV_8UC3);
    cv::randu(noise, 0, 255);
    auto camera = std::make_shared<testing::ScriptedCamera>(noise, /*fps=*/0.5);
    // Unpaced reads return at once. At the reported 0.5 frames per second a paced camera would
    // space frames 2 s apart, and the 400 frames awaited below would take over 13 minutes.
    camera->set_paced(false);
    ScriptedRig rig;
    // The opener looks cameras up by integer index, so this camera answers a route whose target is
    // 0.
    rig.opener = std::make_shared<testing::ScriptedOpener>(
        std::map<int, std::shared_ptr<testing::ScriptedCamera>>{{0, camera}});
    CameraService service({}, rig.options());
    service.grant_consent(/*retain_video=*/true);
    CameraRequest request = CameraRequest::camera(rig.device);
    request.retention_dir = dir / "session";
    service.start(request);
    ASSERT_TRUE(wait_until([&] { return service.get_quality()["captured_frames"].get<int>() > 400; }));
    // The scripted camera does not run out of frames as a clip does, so the run has to be ended
    // explicitly before the files are read.
    service.stop();
    ASSERT_FALSE(service.running());

    const Json manifest = read_manifest(dir / "session");
    const std::vector<Json> ledger = read_json_lines(dir / "session" / "frame_timestamps.jsonl");
    const std::vector<Json> rows = read_json_lines(dir / "session" / "feature_samples.jsonl");
    EXPECT_EQ(manifest["nominal_container_fps"], 0.5);
    // The container carries 1.0 while the manifest keeps the 0.5 the camera reported, so for this
    // camera the video file's own rate is not the capture rate.
    EXPECT_EQ(cv::VideoCapture((dir / "session" / "camera.avi").string(), cv::CAP_FFMPEG).get(cv::CAP_PROP_FPS), 1.0);
    EXPECT_EQ(manifest["frame_count"], ledger.size());
    EXPECT_EQ(manifest["sample_count"], rows.size());
    EXPECT_EQ(decode_video(dir / "session" / "camera.avi").size(), ledger.size());

    const std::int64_t dropped = manifest["dropped_recording_frames"].get<std::int64_t>();
    EXPECT_GT(dropped, 0);
    // Adds up the sequence numbers absent from the ledger, to be compared with the recorder's own
    // count of discarded frames.
    std::int64_t skipped = 0;
    for (std::size_t n = 0; n < ledger.size(); ++n) {
        EXPECT_EQ(ledger[n]["video_index"], n);
        // The scripted source reports no stream position, which the ledger records as null.
        EXPECT_TRUE(ledger[n]["source_pts_ms"].is_null());
        const std::int64_t sequence = ledger[n]["capture_sequence"].get<std::int64_t>();
        // Starting from -1 makes frames lost before the first ledger entry count too: a first
        // sequence of 0 adds nothing, a first sequence of 3 adds 3.
        const std::int64_t previous = n == 0 ? -1 : ledger[n - 1]["capture_sequence"].get<std::int64_t>();
        ASSERT_GT(sequence, previous);
        // Counts the numbers strictly between two entries: going from 1 to 4 adds 4 - 1 - 1 = 2,
        // for the missing 2 and 3.
        skipped += sequence - previous - 1;
    }
    const std::int64_t captured = service.get_quality()["captured_frames"].get<std::int64_t>();
    // Frames discarded after the last entry leave no gap between entries, so they are added here.
    // With 410 captured, the highest sequence is 409, and a last entry of 407 adds 2.
    skipped += captured - 1 - ledger.back()["capture_sequence"].get<std::int64_t>();
    EXPECT_EQ(skipped, dropped);
    EXPECT_EQ(static_cast<std::int64_t>(ledger.size()) + dropped, captured);
}

// One of the four files on its own is enough for a refusal, so a partly deleted recording is
// protected as well.
TEST(Recording, AFolderThatAlreadyHoldsARecordingIsRefusedAndLeftUnchanged) {
    for (const char* existing : {"camera.avi", "frame_timestamps.jsonl", "feature_samples.jsonl", "recording.json"}) {
        SCOPED_TRACE(existing);
        TempDir dir;
        {
            // The inner block closes the file, so its text is on disk before the recorder looks at
            // the folder.
            std::ofstream file(dir / existing);
            file << "earlier recording";
        }
        try {
            // The refusal comes from the constructor, before a frame or sample can be written.
            SessionRecorder recorder(dir.path(), 30.0, cv::Size(640, 480));
            ADD_FAILURE() << "opened over an earlier recording";
        } catch (const Error& error) {
            EXPECT_THAT(error.what(), HasSubstr("already holds a recording"));
        }
        EXPECT_EQ(read_file(dir / existing), "earlier recording");
        // The refused attempt must not leave files of its own either: the folder still holds
        // exactly the one entry.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
    }
}

// Raw video is the most private thing Tavrin keeps: whatever the umask, a recording's files are
// its owner's alone (0600), and so is a restart's segment folder (0700).
TEST(Recording, ARecordingAndARestartSegmentArePrivateWhateverTheUmask) {
    TempDir dir;
    const auto session = dir / "session";
    create_private_directories(session);
    const testing::PermissiveUmask umask;
    // The first folder already exists, while the nested one does not, so the second pass also
    // covers the folders the recorder has to create itself.
    for (const auto& folder : {session, session / "recording_segments" / "0123456789abcdef0123456789abcdef"}) {
        SessionRecorder recorder(folder, 30.0, cv::Size(64, 48));
        // Matrices take rows before columns and cv::Size takes width before height, so 48 by 64
        // here matches the 64 x 48 recording.
        recorder.write_frame(cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(90)), 1, 0, std::nullopt);
        recorder.close();
        EXPECT_TRUE(std::filesystem::exists(folder / "recording.json"));
    }
    EXPECT_EQ(testing::group_or_world_accessible(session), "");
}

}  // namespace
}  // namespace tavrin
