/*
 * Replays a stored camera session in a real dialog and checks that each slider position shows the
 * right picture, text and landmark points. RecordedSession writes two recordings and two trials
 * through the same recorder and store classes that the application uses, and the tests then open
 * ReplayDialog on that session's id. Each frame's grey level encodes its number, so a decoded
 * picture can be traced back to the frame that was written. The later tests alter the files on
 * disk after recording and before the dialog opens, because the damage must be there when the
 * session is read.
 */
#include "records_support.hpp"
#include "ui_support.hpp"

#include "camera/session_recorder.hpp"
#include "contracts/feature_layout.hpp"
#include "ui/dialogs/replay_dialog.hpp"
#include "ui/pages/dashboard_page.hpp"

#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QSlider>
#include <QTableWidget>
#include <QTimer>

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using ui::ReplayDialog;

// Nanoseconds in one millisecond: the test data is written in milliseconds, while the recorder and
// the trial events take nanoseconds, so 1033 becomes 1033000000.
constexpr std::int64_t kMs = 1'000'000;
// Normalised landmark positions are multiplied by this size to find their pixels, so the pixel
// checks further down depend on it.
const cv::Size kFrameSize(64, 48);

// A frame whose every pixel codes its number, so a decoded frame names itself.
int coded_level(int number) { return 20 + 30 * number; }

// The number selects the grey level and runs on across both recordings, while the position inside
// a video starts again at 0: frame 4 is the first frame of the segment.
struct RecordedFrame {
    int number;
    std::int64_t capture_ms;
};

// With landmarks set to false the sample is written without points.
struct RecordedSample {
    std::int64_t capture_ms;
    bool landmarks;
};

// Writes one complete recording into the folder. Frames and samples are matched by capture time,
// not by writing order, so all the frames can go first. The recorder is closed before returning,
// so the caller finds finished files that it may append to or remove.
void record(const fs::path& folder, const std::vector<RecordedFrame>& frames, const std::vector<RecordedSample>& samples) {
    SessionRecorder recorder(folder, 30.0, kFrameSize);
    std::int64_t sequence = 0;
    for (const RecordedFrame& frame : frames) {
        const cv::Mat image(kFrameSize, CV_8UC3, cv::Scalar::all(coded_level(frame.number)));
        // The sequence restarts at 0 for every recording because each call has its own counter.
        recorder.write_frame(image, frame.capture_ms * kMs, sequence++, std::nullopt);
    }
    for (const RecordedSample& recorded : samples) {
        FeatureSample sample;
        sample.capture_ns = recorded.capture_ms * kMs;
        sample.processed_ns = sample.capture_ns + kMs;
        sample.values.assign(FEATURE_COUNT, 0.0f);
        sample.quality = 0.75;
        if (recorded.landmarks) {
            MatrixXfR points(2, 3);
            // Two points as x, y, z in fractions of the frame: (0.5, 0.5) falls on pixel (32, 24)
            // and (0.25, 0.75) on pixel (16, 36) of a 64 by 48 frame.
            points << 0.5f, 0.5f, 0.0f, 0.25f, 0.75f, 0.0f;
            sample.landmarks = points;
        }
        recorder.write_sample(sample);
    }
    recorder.close();
}

void append(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::app) << text; }

// A blind camera session retained in two recordings: the initial one (frames 0 to 3) and, after a
// camera restart five seconds later, a segment (frames 4 and 5).
struct RecordedSession {
    // Declared first, so it is destroyed last, after the members that describe its data.
    WindowFixture fixture;
    std::string id;
    fs::path folder;

    RecordedSession() {
        ResearchStore& store = fixture.store();
        store.create_participant("P001");
        id = store.create_session("P001", "blind", false);
        folder = store.session_dir(id);
        record(folder, {{0, 1000}, {1, 1033}, {2, 1066}, {3, 1195}},
               // Frame 3's newest sample is 200 ms old; the last initial sample comes before the segment's frame.
               {{995, true}, {6150, true}});
        // Frame 4 at 6200 ms has a sample 50 ms older, at 6150, but in the other recording, and
        // its own recording's sample comes 20 ms later, so no points are expected on it. Frame 5
        // at 6233 follows the sample at 6220 and gets them.
        record(folder / "recording_segments" / "segment_001", {{4, 6200}, {5, 6233}}, {{6220, true}});
        // Appended out of onset order: the dialog orders the trials by onset.
        store.append_event(id, "trial",
                           {{"probe", {{"text", "fox"}}}, {"response", {{"quality", 0.5}}}, {"entropy", 2.0},
                            {"timing", {{"onset_ns", 6210 * kMs}}}});
        store.append_event(id, "trial",
                           {{"probe", {{"text", "tiger"}}}, {"response", {{"quality", 0.8765}}}, {"entropy", 3.14159},
                            {"timing", {{"onset_ns", 1050 * kMs}}}});
    }
};

int level_at(const QImage& image, int x, int y) { return qGray(image.pixel(x, y)); }

TEST(ReplayDialogTest, EveryIndexDecodesItsFrameFromItsRecordingWithItsProbeAndLandmarks) {
    RecordedSession session;
    ReplayDialog dialog(session.fixture.store(), session.id);
    ASSERT_EQ(dialog.reader().frame_count(), 6);
    EXPECT_EQ(dialog.slider()->maximum(), 5);
    const std::vector<int> numbers = {0, 1, 2, 3, 4, 5};
    for (int index = 0; index < 6; ++index) {
        dialog.slider()->setValue(index);
        const QImage& image = dialog.frame_image();
        ASSERT_FALSE(image.isNull()) << index;
        // Levels lie 30 apart (frame 3 is 110, frame 4 is 140), so a tolerance of 6 absorbs video
        // compression without letting a neighbouring frame pass.
        EXPECT_NEAR(level_at(image, 2, 2), coded_level(numbers[static_cast<std::size_t>(index)]), 6) << index;
    }
    // Walk back and across the recordings again: seeking is exact both ways.
    for (const int index : {4, 1, 5, 0, 3}) {
        dialog.seek(index);
        EXPECT_NEAR(level_at(dialog.frame_image(), 2, 2), coded_level(index), 6) << index;
    }

    struct Expected {
        int index;
        QString info;
        bool landmarks;
    };
    // A probe is named from its onset until the next one. Frame 0 at 1000 ms comes before the
    // first onset at 1050 and has no probe line; frame 4 at 6200 still shows tiger, because fox
    // starts at 6210; frame 5 at 6233 shows fox.
    const std::vector<Expected> expected = {
        {0, "Frame 1/6 · Monotonic timestamp 1000000000 · Recording initial", true},
        {2, "Frame 3/6 · Monotonic timestamp 1066000000 · Recording initial\nProbe 1: tiger · Response quality 0.88 · "
            "Entropy 3.142", true},
        {3, "Frame 4/6 · Monotonic timestamp 1195000000 · Recording initial\nProbe 1: tiger · Response quality 0.88 · "
            "Entropy 3.142", false},
        {4, "Frame 5/6 · Monotonic timestamp 6200000000 · Recording recording_segments/segment_001\nProbe 1: tiger · "
            "Response quality 0.88 · Entropy 3.142", false},
        {5, "Frame 6/6 · Monotonic timestamp 6233000000 · Recording recording_segments/segment_001\nProbe 2: fox · "
            "Response quality 0.50 · Entropy 2.000", true},
    };
    // The frames are grey, with nearly equal channels, so an exact match with this green can come
    // only from a drawn landmark.
    const QColor landmark(145, 235, 180);
    for (const Expected& e : expected) {
        dialog.seek(e.index);
        EXPECT_EQ(dialog.info()->text(), e.info);
        const QImage& image = dialog.frame_image();
        EXPECT_EQ(image.pixelColor(32, 24) == landmark, e.landmarks) << e.index;
        EXPECT_EQ(image.pixelColor(16, 36) == landmark, e.landmarks) << e.index;
    }
    dialog.done(QDialog::Rejected);
}

TEST(ReplayDialogTest, PlaybackFollowsCaptureGapsUpToOneSecond) {
    RecordedSession session;
    ReplayDialog dialog(session.fixture.store(), session.id);
    // Starting playback steps at once, from frame 0 to 1, and then arms the timer with the gap of
    // 33 ms.
    dialog.toggle();
    EXPECT_TRUE(dialog.playing());
    EXPECT_EQ(dialog.slider()->value(), 1);
    EXPECT_EQ(dialog.play_timer()->interval(), 33);
    EXPECT_TRUE(dialog.play_timer()->isActive());
    dialog.toggle();
    EXPECT_FALSE(dialog.play_timer()->isActive());

    dialog.slider()->setValue(3);  // the camera restart: a five-second gap
    dialog.toggle();
    EXPECT_EQ(dialog.slider()->value(), 4);
    // The gap just crossed is 6200 - 1195 = 5005 ms, which is cut to the limit of 1000.
    EXPECT_EQ(dialog.play_timer()->interval(), 1000);
    dialog.slider()->setValue(5);
    dialog.step();  // the last frame ends playback
    EXPECT_FALSE(dialog.playing());
    EXPECT_EQ(dialog.slider()->value(), 5);
    dialog.done(QDialog::Rejected);
    EXPECT_FALSE(dialog.play_timer()->isActive());
}

TEST(ReplayDialogTest, TornLastLinesAreIgnoredAndFramesACutOffVideoLacksAreNamed) {
    RecordedSession session;
    // A whole, valid line for a fifth frame, while the initial video holds only indexes 0 to 3. It
    // still counts, which makes 7 frames, and its time of 1250 ms puts it at index 4, before the
    // segment's frames.
    append(session.folder / "frame_timestamps.jsonl", "{\"capture_ns\": 1250000000, \"video_index\": 4}\n");
    // This line and the next one break off inside a number and have no line end, as after an
    // interrupted write. Neither adds a frame nor stops the dialog from opening.
    append(session.folder / "recording_segments" / "segment_001" / "frame_timestamps.jsonl", "{\"capture_ns\": 62");
    append(session.folder / "feature_samples.jsonl", "{\"capture_ns\": 7");
    ReplayDialog dialog(session.fixture.store(), session.id);
    ASSERT_EQ(dialog.reader().frame_count(), 7);
    dialog.seek(4);
    EXPECT_TRUE(dialog.frame_image().isNull());
    EXPECT_EQ(dialog.info()->text(), "Frame 5/7 could not be decoded from this recording segment.");
    dialog.seek(5);  // playback goes on after it
    // The extra entry moved the segment up by one, so index 5 now shows the frame numbered 4.
    EXPECT_NEAR(level_at(dialog.frame_image(), 2, 2), coded_level(4), 6);
}

TEST(ReplayDialogTest, RecordsPageShowsWhyASessionCannotBeReplayed) {
    struct Case {
        // Applied to the session folder after recording; an empty message means that the replay
        // has to open.
        std::function<void(const fs::path&)> damage;
        QString message;
    };
    const std::vector<Case> cases = {
        {[](const fs::path&) {}, ""},
        {[](const fs::path& folder) {
             append(folder / "frame_timestamps.jsonl", "{\"capture_ns\": 1300000000, \"video_index\": -1}\n");
             // A second line follows the one with index -1, so the bad entry is not the last line,
             // where a torn one would be ignored.
             append(folder / "frame_timestamps.jsonl", "{\"capture_ns\": 1400000000, \"video_index\": 5}\n");
         },
         "Recording contains an invalid frame timestamp or video index"},
        {[](const fs::path& folder) {
             // Both recordings lose their video and timestamps; the stored trial events stay.
             for (const char* file : {"camera.avi", "frame_timestamps.jsonl"}) {
                 fs::remove(folder / file);
                 fs::remove(folder / "recording_segments" / "segment_001" / file);
             }
         },
         "No raw recording is available. Video retention was off or this recording was deleted. Derived trial events "
         "remain inspectable."},
    };
    for (const Case& c : cases) {
        RecordedSession session;
        c.damage(session.folder);
        ui::MainWindow& window = session.fixture.window();
        ui::DashboardPage& page = *window.dashboard_page();
        page.data_filter()->setCurrentIndex(4);
        // The store holds one session, so the chosen filter entry has to list it for row 0 to
        // exist.
        page.session_table()->selectRow(0);
        auto seen = std::make_shared<SeenMessage>();
        if (c.message.isEmpty()) {
            // The handler is set up before replay_selected, which opens a modal window and would
            // otherwise wait for someone to close it. It shares ownership of the result because it
            // runs later, from the event loop.
            on_next_modal([seen](QWidget* modal) {
                seen->title = modal->windowTitle();
                modal->close();
            });
        } else {
            expect_message(seen);
        }
        page.replay_selected();
        if (c.message.isEmpty()) {
            EXPECT_EQ(seen->title, "Tavrin · Synchronized session replay");
        } else {
            EXPECT_EQ(seen->text, c.message);
        }
    }
}

}  // namespace
}  // namespace tavrin::test
