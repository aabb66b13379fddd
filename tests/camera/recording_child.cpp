// Helper process for the crash test: records frames and samples from two threads like the camera
// service does, closes the recording after the requested number of frames, then waits to be killed.
//   recording_child <folder> <frames before close>
#include "camera/session_recorder.hpp"
#include "core/clock.hpp"
#include "contracts/feature_layout.hpp"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: recording_child <folder> <frames before close>\n");
        return 2;
    }
    int frames_before_close = 0;
    const std::string count_text = argv[2];
    std::from_chars(count_text.data(), count_text.data() + count_text.size(), frames_before_close);

    tavrin::SessionRecorder recorder(argv[1], 30.0, cv::Size(640, 480));
    cv::Mat frame(480, 640, CV_8UC3);
    cv::randu(frame, 0, 255);
    std::atomic<bool> frames_done{false};
    std::thread samples([&] {
        tavrin::FeatureSample sample;
        sample.values.assign(tavrin::FEATURE_COUNT, 0.25f);
        sample.values[3] = std::nanf("");
        sample.landmarks = tavrin::MatrixXfR::Constant(478, 3, 0.5f);
        sample.diagnostics = tavrin::Json{{"face_count", 1}};
        while (!frames_done) {
            sample.capture_ns = tavrin::monotonic_ns();
            sample.processed_ns = sample.capture_ns + 1000;
            recorder.write_sample(sample);
        }
    });
    for (int sequence = 0; sequence < frames_before_close; ++sequence) {
        recorder.write_frame(frame, tavrin::monotonic_ns(), 2 * sequence, std::nullopt);
    }
    frames_done = true;
    samples.join();
    recorder.close();
    std::puts("closed");
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}
