// Re-extraction of a kept video: today's tracker over every recorded frame at its ledger time, a
// derived record beside the session, and the refusals that leave no record behind.
#include "camera/recording_format.hpp"
#include "camera/session_recorder.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "reanalysis/derived_records.hpp"
#include "reanalysis/recorded_video.hpp"
#include "reanalysis/redecoding.hpp"
#include "reanalysis/reextraction.hpp"
#include "stored_window_session.hpp"
#include "support/face_fixture_video.hpp"
#include "support/temp_dir.hpp"
#include "vision/feature_extractor.hpp"
#include "vision/face_tracker.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace tavrin;
namespace fs = std::filesystem;

namespace {

// The frame spacing must match the 10.0 given to the recorder, and the sample times below are
// computed from it as well.
constexpr std::int64_t kFrameNs = 100'000'000;  // 10 frames per second
constexpr std::int64_t kStartNs = 1'000'000'000;

// A session recording of these frames, one every 100 ms from 1 s on, with a sequence gap after
// the fifth frame (a frame the recorder never got).
void record_frames(const fs::path& folder, const std::vector<cv::Mat>& frames) {
    // The picture size comes from the first frame, so the list must not be empty.
    SessionRecorder recorder(folder, 10.0, frames.front().size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto n = static_cast<std::int64_t>(i);
        // Frames 0 to 4 keep their index as sequence number and frame 5 gets 6, so 5 never
        // appears. The times show no gap: frame 5 is still stamped 1.5 s.
        recorder.write_frame(frames[i], kStartNs + n * kFrameNs, n < 5 ? n : n + 1, std::nullopt);
    }
    recorder.close();
}

// What an unchanged tracker made of the kept frames at recording time, stored as the session's samples.
void store_samples_of_kept_frames(const fs::path& folder) {
    // Reads the pictures back from the video instead of using the original frames, because
    // compression changes pixels and the re-extraction will see only the decoded ones.
    RecordedVideo video(folder / RECORDING_VIDEO_FILE);
    FaceTracker tracker(FaceTrackerOptions{});
    FeatureExtractor extractor;
    std::ofstream out(folder / FEATURE_SAMPLES_FILE, std::ios::trunc);
    cv::Mat frame;
    for (std::int64_t n = 0; video.next(frame) == RecordedVideo::Read::frame; ++n) {
        // Index 5 is the first frame after the sequence gap left by record_frames, so its sample
        // carries the dropped-frame flag.
        const std::vector<std::string> flags = n == 5 ? std::vector<std::string>{"camera_frame_dropped"} : std::vector<std::string>{};
        // Uses the same time formula as record_frames. One tracker and one extractor run over all
        // frames in order, so state they carry from frame to frame builds up as in a recording.
        out << sample_row(extractor.process(frame, kStartNs + n * kFrameNs, tracker.detect(frame), flags)) << '\n';
    }
}

// Copying a cv::Mat copies its header and shares the pixels, so all entries show one image;
// writing into one would change the others.
std::vector<cv::Mat> copies(const cv::Mat& frame, int count) { return std::vector<cv::Mat>(static_cast<std::size_t>(count), frame); }

// Blank lines are not counted, and a file that cannot be opened gives 0.
std::size_t line_count(const fs::path& file) {
    std::ifstream in(file);
    std::size_t lines = 0;
    for (std::string line; std::getline(in, line);) lines += !line.empty();
    return lines;
}

const std::atomic<bool> kNoCancel{false};

}  // namespace

TEST(ReextractionTest, AnUnchangedTrackerGivesTheStoredSamplesBack) {
    TempDir session;
    record_frames(session.path(), copies(tavrin::testing::face_fixture_frame(), 12));
    store_samples_of_kept_frames(session.path());
    // Packs both progress numbers into one: 12 done of 12 becomes 1212, which the check on the
    // last report expects.
    std::vector<std::int64_t> progress;
    const auto manifest = reextract_session(
        session.path(), [&](std::int64_t done, std::int64_t total) { progress.push_back(done * 100 + total); }, kNoCancel);
    ASSERT_TRUE(manifest);
    EXPECT_EQ((*manifest)["frames_read"], 12);
    EXPECT_EQ((*manifest)["frames_without_face"], 0);
    EXPECT_EQ((*manifest)["ended_early"], false);
    EXPECT_EQ((*manifest)["tracker_version"], TRACKER_VERSION);
    const Json& comparison = (*manifest)["comparison"];
    EXPECT_EQ(comparison["compared_samples"], 12);
    // Null entries hold no number to compare. The others must be exactly zero, not merely close,
    // since the same tracker saw the same decoded pixels.
    for (const Json& difference : comparison["mean_abs_difference"]) {
        if (!difference.is_null()) {
            EXPECT_EQ(difference.get<double>(), 0.0);
        }
    }
    EXPECT_EQ(progress.back(), 12 * 100 + 12);
    // Beside the session, never over it.
    const fs::path derived = current_reextraction_dir(session.path());
    EXPECT_EQ(line_count(derived / FEATURE_SAMPLES_FILE), 12u);
    EXPECT_EQ(reextractions(session.path()).size(), 1u);
    // With a derived record in place, a second run is refused both ways: the query gives the
    // reason and the call throws.
    EXPECT_NE(reextraction_unavailable(session.path())->find("already re-extracted"), std::string::npos);
    EXPECT_THROW(reextract_session(session.path(), {}, kNoCancel), Error);
}

TEST(ReextractionTest, ATruncatedVideoEndsAtItsLastWholeFrame) {
    TempDir session;
    record_frames(session.path(), copies(tavrin::testing::face_fixture_frame(), 10));
    // Cut the file inside the seventh frame's picture: six whole frames remain.
    const fs::path video = session.path() / RECORDING_VIDEO_FILE;
    std::string bytes = read_file(video);
    std::size_t cut = 0;
    // Looks for the marker that opens a JPEG picture. Starting one past the previous hit moves on
    // a picture each time, so the seventh hit is the start of the seventh frame.
    for (int soi = 0; soi < 7; ++soi) cut = bytes.find("\xFF\xD8\xFF", cut + 1);
    ASSERT_NE(cut, std::string::npos);
    // Keeps 2000 bytes from that marker on, so the seventh picture begins but does not end.
    bytes.resize(cut + 2000);
    write_file_atomic(video, bytes);

    const auto manifest = reextract_session(session.path(), {}, kNoCancel);
    ASSERT_TRUE(manifest);
    // The ledger was not cut and still lists 10 frames. Reading fewer is reported through
    // ended_early, not as an error.
    EXPECT_EQ((*manifest)["frames_in_ledger"], 10);
    EXPECT_EQ((*manifest)["frames_read"], 6);
    EXPECT_EQ((*manifest)["ended_early"], true);
    EXPECT_EQ(line_count(current_reextraction_dir(session.path()) / FEATURE_SAMPLES_FILE), 6u);
}

TEST(ReextractionTest, BadVideosAndACancelLeaveNoDerivedRecord) {
    // Passing an error code makes a missing folder an empty listing instead of an exception. Any
    // leftover entry counts, including one from a run that stopped halfway.
    const auto no_record = [](const fs::path& folder) {
        std::size_t entries = 0;
        std::error_code missing;
        for (const auto& entry : fs::directory_iterator(reanalysis_dir(folder), missing)) entries += entry.exists();
        return entries == 0;
    };
    {
        TempDir session;
        record_frames(session.path(), copies(tavrin::testing::face_fixture_frame({160, 120}), 3));
        // Overwritten after recording, so the ledger stays intact and the video is the only thing
        // wrong.
        write_file_atomic(session.path() / RECORDING_VIDEO_FILE, "these bytes are no video");
        try {
            reextract_session(session.path(), {}, kNoCancel);
            // Reached only if nothing was thrown; without it, a run that accepted the file would
            // pass unnoticed.
            ADD_FAILURE() << "a file that is no video was read";
        } catch (const Error& error) {
            EXPECT_EQ(std::string(error.what()), "camera.avi is not a video that can be read.");
        }
        EXPECT_TRUE(no_record(session.path()));
    }
    {
        TempDir session;
        EXPECT_NE(reextraction_unavailable(session.path())->find("No raw recording is available"), std::string::npos);
        EXPECT_THROW(reextract_session(session.path(), {}, kNoCancel), Error);
        EXPECT_TRUE(no_record(session.path()));
    }
    {
        TempDir session;
        record_frames(session.path(), copies(tavrin::testing::face_fixture_frame({160, 120}), 4));
        std::atomic<bool> cancel{false};
        // The first progress report raises the flag, so the cancel arrives while the run is under
        // way. A cancelled run gives an empty result and does not throw.
        const auto manifest = reextract_session(session.path(), [&](std::int64_t, std::int64_t) { cancel = true; }, cancel);
        EXPECT_FALSE(manifest);
        EXPECT_TRUE(no_record(session.path()));
    }
}

// Frames without a face: every re-extracted sample is missing, every window re-cut from them is
// unusable, and the re-decoding abstains and says why.
TEST(ReextractionTest, AVideoWithoutAFaceMakesTheReDecodingAbstain) {
    // Declared before the store so that it is destroyed after it, and the folder outlives its
    // user.
    TempDir data;
    ResearchStore store(data.path());
    const Protocol protocol = fixtures::short_field_protocol(5);
    const auto candidates = fixtures::shipped_pack()->subset(64);
    const std::string id = store.create_session(store.create_participant(), "evaluation", false,
                                                session_metadata(protocol, *candidates, 11, std::nullopt, Json::object()));
    for (int i = 0; i < 3; ++i) {
        const std::string& word = candidates->words()[static_cast<std::size_t>(i)];
        Probe probe;
        probe.kind = "semantic";
        probe.text = word;
        probe.value = word;
        // Onsets fall at 2.5, 5.5 and 8.5 s. The 100 frames run from 1.0 to 10.9 s, so each onset
        // lies inside the recording and the absent face is what spoils the windows.
        const std::int64_t onset_ns = kStartNs + 1'500'000'000 + i * 3'000'000'000;
        // Only trial events are stored, with no windows, so the re-decoding depends on what it can
        // cut from the re-extracted samples.
        store.append_event(id, "trial",
                           Json{{"trial_index", i}, {"attempt_index", i}, {"probe", probe.to_json()},
                                {"response", ResponseEstimate{}.to_json()}, {"timing", Json{{"onset_ns", onset_ns}}},
                                {"ranking", Json::array()}, {"stage", "DISCOVERY"}},
                           onset_ns);
    }
    // 120 rows by 160 columns; the constructor takes the height first.
    cv::Mat noise(120, 160, CV_8UC3);
    cv::randu(noise, cv::Scalar::all(0), cv::Scalar::all(255));
    record_frames(store.session_dir(id), copies(noise, 100));

    const auto manifest = reextract_session(store.session_dir(id), {}, kNoCancel);
    ASSERT_TRUE(manifest);
    // A frame without a face still counts as read, so the run completes and returns a manifest.
    EXPECT_EQ((*manifest)["frames_without_face"], 100);

    RedecodeRequest request;
    request.session_id = id;
    request.strategy = "field";
    request.source = WindowSource::reextracted_samples;
    // Must follow the re-extraction, whose samples are the requested source.
    const Json record = *redecode_session(store, *fixtures::shipped_pack(), request);
    EXPECT_EQ(record["abstained"], true);
    EXPECT_EQ(record["observed_trials"], 0);
    // The three appended trials are all accounted for: none observed, three unusable.
    EXPECT_EQ(record["unusable_windows"], 3);
    EXPECT_EQ(record["commit"], nullptr);
    EXPECT_EQ(record["abstain_reason"].get<std::string>().rfind("Every response window was unusable (", 0), 0u);
    // The record names the re-extraction it read by its folder name.
    EXPECT_EQ(record["source"]["reextraction"], current_reextraction_dir(store.session_dir(id)).filename().string());
}
