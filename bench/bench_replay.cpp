// Time of one replay step (decode, landmarks, picture) at 640 × 480 on a retained recording of
// 300 frames with 478 landmarks per sample, in a shown replay dialog (offscreen).

#include "camera/session_recorder.hpp"
#include "contracts/feature_layout.hpp"
#include "stopwatch.hpp"
#include "storage/research_store.hpp"
#include "ui/dialogs/replay_dialog.hpp"

#include <QApplication>
#include <QSlider>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace tavrin;

constexpr int kFrames = 300;
constexpr int kLandmarks = 478;
// One frame at 30 fps, cut to whole nanoseconds; the 300th frame is captured about 9.97 s after
// the first.
constexpr std::int64_t kFrameNs = 33'333'333;

// Writes the recording that the dialog replays: for each frame a picture and one landmark sample,
// closed before the dialog opens the session.
void record(const fs::path& folder) {
    const cv::Size size(640, 480);
    SessionRecorder recorder(folder, 30.0, size);
    cv::Mat noise(size, CV_8UC3);
    // The fixed seed gives the same noise, and so the same pictures, on every run.
    cv::RNG rng(7);
    MatrixXfR points(kLandmarks, 3);
    for (int i = 0; i < kLandmarks; ++i) {
        // Lays the points out as a grid of 23 columns, with `i / 23` as a whole-number row. Point
        // 477 is column 17 of row 20, at about (0.60, 0.73), so all points stay inside the 0 to 1
        // range.
        points(i, 0) = 0.3f + 0.4f * static_cast<float>(i % 23) / 23.0f;
        points(i, 1) = 0.25f + 0.5f * static_cast<float>(i / 23) / 21.0f;
        points(i, 2) = 0.0f;
    }
    for (int frame = 0; frame < kFrames; ++frame) {
        // A textured picture, so each frame costs what a camera frame costs to decode.
        cv::Mat image(size, CV_8UC3, cv::Scalar(90 + frame % 60, 120, 150));
        rng.fill(noise, cv::RNG::UNIFORM, 0, 40);
        image += noise;
        // The disc shifts by one pixel a frame and starts over after 40. Its right edge reaches at
        // most x = 479, so it is never cut off by the 640-pixel picture.
        cv::circle(image, {320 + frame % 40, 240}, 120, cv::Scalar(60, 80, 200), cv::FILLED);
        const std::int64_t capture_ns = 1'000'000'000 + frame * kFrameNs;
        recorder.write_frame(image, capture_ns, frame, std::nullopt);
        FeatureSample sample;
        // Five milliseconds is well below the frame interval, so each sample falls between its own
        // frame and the next.
        sample.capture_ns = capture_ns + 5'000'000;
        sample.processed_ns = sample.capture_ns + 10'000'000;
        sample.values.assign(FEATURE_COUNT, 0.0f);
        sample.quality = 0.8;
        sample.landmarks = points;
        recorder.write_sample(sample);
    }
    recorder.close();
}

}  // namespace

int main(int argc, char** argv) {
    // Has to come before the QApplication, which picks its platform plugin when it is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const fs::path data_dir = fs::temp_directory_path() / ("tavrin-bench-replay-" + std::to_string(::getpid()));
    fs::remove_all(data_dir);
    {
        // The block ends the dialog first and then the store, both before their folder is deleted.
        ResearchStore store(data_dir);
        store.create_participant();
        const std::string id = store.create_session("P001", "blind", false);
        record(store.session_dir(id));
        ui::ReplayDialog dialog(store, id);
        dialog.show();
        // Handles the events pending from show() now, so that the first timed step does not pay
        // for them.
        QApplication::processEvents();

        std::vector<double> step_ms;
        for (int frame = 1; frame < kFrames; ++frame) {
            const auto start = std::chrono::steady_clock::now();
            dialog.step();
            step_ms.push_back(bench::elapsed_ms(start));
        }
        std::vector<double> seek_ms;
        for (int jump = 0; jump < 40; ++jump) {
            const auto start = std::chrono::steady_clock::now();
            // Since 137 and 300 share no factor, the 40 targets are all different, and they jump
            // both ways: 0, 137, 274, 111, 248.
            dialog.seek((jump * 137) % kFrames);
            seek_ms.push_back(bench::elapsed_ms(start));
        }
        bench::print_ms("replay_step", step_ms, 2);
        bench::print_ms("replay_seek", seek_ms, 2);
        dialog.done(0);
    }
    fs::remove_all(data_dir);
    std::printf("cores: %u\n", std::thread::hardware_concurrency());
    return 0;
}
