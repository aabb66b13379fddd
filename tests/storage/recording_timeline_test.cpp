/*
 * Checks recording_timeline, which merges a session's own recording with those under
 * recording_segments into one list of frames and one of samples, or throws. The helpers write
 * small recording folders by hand, and the first test follows a valid set of them through to the
 * merged result. The later tests mostly spoil one thing per case, each in its own folder, and
 * compare the error text that refusal returns.
 */
#include "storage/recording_timeline.hpp"

#include "core/error.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// Parent folders are made first because ofstream does not create them. The temporary stream closes
// at the end of the statement, so the text is in the file on return, and an existing file is
// replaced.
void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A recording folder: an (empty) video, the ledger rows and optional sample rows as written.
void recording(const fs::path& folder, const std::string& ledger, const std::string& samples = {}) {
    // These bytes are not a playable video, so the expected frames can come only from the ledger.
    write(folder / "camera.avi", "video");
    write(folder / "frame_timestamps.jsonl", ledger);
    // Without sample text no file is created at all; the case that puts a link at this path
    // depends on that.
    if (!samples.empty()) write(folder / "feature_samples.jsonl", samples);
}

// Builds one complete ledger row with its newline, so rows can be joined with +. The index is not
// checked, which lets a case pass -1.
std::string frame(long long capture_ns, long long video_index) {
    return "{\"video_index\":" + std::to_string(video_index) + ",\"capture_ns\":" + std::to_string(capture_ns) +
           ",\"capture_sequence\":0,\"source_pts_ms\":null}\n";
}

// Turns the outcome into a string: the error text, or "accepted" if nothing was thrown, which
// matches no expected message. An exception that is not an Error escapes and fails the test.
std::string refusal(const fs::path& session) {
    try {
        recording_timeline(session);
    } catch (const Error& error) {
        return error.what();
    }
    return "accepted";
}

TEST(RecordingTimeline, MergesTheInitialRecordingAndItsSegmentsOnCaptureTime) {
    const TempDir dir;
    const fs::path session = dir / "session";
    // The extra newline leaves a blank line between two rows, which must be skipped and not
    // refused.
    recording(session, frame(100, 0) + "\n" + frame(300, 1) + frame(500, 2),
              R"({"capture_ns":290,"quality":0.75,"landmarks":[[0.25,0.5,0.1],[null,0.5,0]]})" "\n");
    recording(session / "recording_segments" / "b-restart", frame(300, 0) + frame(400, 1),
              R"({"capture_ns":120,"quality":null,"landmarks":null})" "\n");
    // This folder has a ledger but loses its video in the next step, so it must be left out. Its
    // frame at time 1 would otherwise head the merged list.
    recording(session / "recording_segments" / "a-no-video", frame(1, 0));
    fs::remove(session / "recording_segments" / "a-no-video" / "camera.avi");
    write(session / "recording_segments" / "stray.txt", "not a folder");

    const RecordingTimeline timeline = recording_timeline(session);
    ASSERT_EQ(timeline.recordings.size(), 2u);
    EXPECT_EQ(timeline.recordings.at("."), session / "camera.avi");
    EXPECT_EQ(timeline.recordings.at("recording_segments/b-restart"),
              session / "recording_segments" / "b-restart" / "camera.avi");

    std::vector<std::tuple<long long, long long, std::string>> frames;
    for (const auto& f : timeline.frames) frames.emplace_back(f.capture_ns, f.video_index, f.recording_segment);
    const std::string segment = "recording_segments/b-restart";
    // At the tie on 300 the initial recording comes before the segment. The index counts within
    // one recording, so 0 appears twice and identifies a frame only together with its segment.
    EXPECT_EQ(frames, (decltype(frames){{100, 0, "."}, {300, 1, "."}, {300, 0, segment}, {400, 1, segment}, {500, 2, "."}}));

    ASSERT_EQ(timeline.samples.size(), 2u);
    // The segment's sample at 120 comes before the initial recording's at 290, so samples are
    // merged by time as well.
    EXPECT_EQ(timeline.samples[0].capture_ns, 120);
    EXPECT_EQ(timeline.samples[0].recording_segment, segment);
    EXPECT_FALSE(timeline.samples[0].quality);
    EXPECT_FALSE(timeline.samples[0].landmarks);
    const TimelineSample& drawn = timeline.samples[1];
    EXPECT_EQ(drawn.recording_segment, ".");
    EXPECT_EQ(drawn.quality, 0.75);
    ASSERT_TRUE(drawn.landmarks);
    ASSERT_EQ(drawn.landmarks->rows(), 2);
    // Exact comparison works here because 0.25 and 0.5 have exact binary forms.
    EXPECT_EQ((*drawn.landmarks)(0, 0), 0.25f);
    EXPECT_EQ((*drawn.landmarks)(0, 1), 0.5f);
    // A null coordinate becomes NaN and its point keeps its row, so the positions of other
    // landmarks do not shift.
    EXPECT_TRUE(std::isnan((*drawn.landmarks)(1, 0)));
}

TEST(RecordingTimeline, ATornLastLineIsLeftOutAndOtherBadRowsRefuse) {
    const TempDir dir;
    const fs::path torn = dir / "torn";
    // Both files end in the middle of an object with no newline, as after an interrupted write.
    // Only that last piece is dropped, leaving two frames and one sample.
    recording(torn, frame(100, 0) + frame(200, 1) + R"({"video_index":2,"capt)",
              R"({"capture_ns":150,"quality":0.5,"landmarks":null})" "\n" R"({"capture_ns":17)");
    const RecordingTimeline timeline = recording_timeline(torn);
    EXPECT_EQ(timeline.frames.size(), 2u);
    EXPECT_EQ(timeline.samples.size(), 1u);

    const std::string invalid_frame = "Recording contains an invalid frame timestamp or video index";
    const std::string invalid_sample = "Recording contains an invalid feature sample";
    // Each case gives a folder name, ledger, samples and expected message. The cut last line that
    // does end in a newline is refused, so the missing newline is what marks a row as torn.
    const std::vector<std::tuple<const char*, std::string, std::string, std::string>> cases = {
        {"negative video index", frame(100, 0) + frame(200, -1), "", invalid_frame},
        {"capture time not an integer", frame(100, 0) + R"({"video_index":1,"capture_ns":200.5})" "\n", "", invalid_frame},
        {"video index missing", R"({"capture_ns":200})" "\n" + frame(300, 1), "", invalid_frame},
        {"cut line in the middle", frame(100, 0) + "{\"video_index\":1,\n" + frame(300, 2), "", invalid_frame},
        {"cut last line that ends the file with a newline", frame(100, 0) + "{\"video_index\":1,\n", "", invalid_frame},
        {"a row that is a list", "[1,2]\n", "", invalid_frame},
        {"sample without a time", frame(100, 0), R"({"quality":1})" "\n", invalid_sample},
        {"sample landmarks not points", frame(100, 0), R"({"capture_ns":1,"landmarks":[1,2]})" "\n", invalid_sample},
    };
    for (const auto& [name, ledger, samples, message] : cases) {
        const fs::path session = dir / name;
        recording(session, ledger, samples);
        EXPECT_EQ(refusal(session), message) << name;
    }
}

TEST(RecordingTimeline, RecordingsThatLeaveTheSessionOrHoldNoFrameAreRefused) {
    const TempDir dir;
    const fs::path outside = dir / "outside";
    // A complete, valid recording, so the link cases are refused for being links and not for bad
    // content behind them.
    recording(outside, frame(1, 0), R"({"capture_ns":1})" "\n");
    const std::string no_frames =
        "No raw recording is available. Video retention was off or this recording was deleted. Derived trial events "
        "remain inspectable.";

    // Each function alters a valid one-frame recording just before it is read.
    const std::vector<std::tuple<const char*, std::function<void(const fs::path&)>, std::string>> cases = {
        {"segments folder is a link",
         [&](const fs::path& s) { fs::create_directory_symlink(outside, s / "recording_segments"); },
         "Recording segments must remain inside this session"},
        {"segment is a link",
         [&](const fs::path& s) {
             fs::create_directories(s / "recording_segments");
             fs::create_directory_symlink(outside, s / "recording_segments" / "restart");
         },
         "Recording segment is outside this session"},
        {"video is a link",
         [&](const fs::path& s) {
             // The real file has to go first, since create_symlink fails on an existing path.
             fs::remove(s / "camera.avi");
             fs::create_symlink(outside / "camera.avi", s / "camera.avi");
         },
         "Recording files must remain inside this session"},
        {"ledger is a link inside the session",
         [&](const fs::path& s) {
             // The target stays inside the session, so the refusal is for the link itself,
             // wherever it leads.
             fs::rename(s / "frame_timestamps.jsonl", s / "ledger.jsonl");
             fs::create_symlink(s / "ledger.jsonl", s / "frame_timestamps.jsonl");
         },
         "Recording files must remain inside this session"},
        {"samples are a link", [&](const fs::path& s) { fs::create_symlink(outside / "feature_samples.jsonl", s / "feature_samples.jsonl"); },
         "Recording files must remain inside this session"},
        {"no video kept", [&](const fs::path& s) { fs::remove(s / "camera.avi"); }, no_frames},
        {"empty ledger", [&](const fs::path& s) { write(s / "frame_timestamps.jsonl", "\n\n"); }, no_frames},
    };
    for (const auto& [name, change, message] : cases) {
        const fs::path session = dir / name;
        recording(session, frame(100, 0));
        change(session);
        EXPECT_EQ(refusal(session), message) << name;
    }

    const fs::path linked = dir / "linked-session";
    fs::create_directory_symlink(outside, linked);
    // Even the session folder may not be a link, although a valid recording lies behind it.
    EXPECT_EQ(refusal(linked), "Recording segment is outside this session");
    // A folder that does not exist gives the same message as one without a video, not a file
    // system error.
    EXPECT_EQ(refusal(dir / "never-recorded"), no_frames);
}

}  // namespace
}  // namespace tavrin
