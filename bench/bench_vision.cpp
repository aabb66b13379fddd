// Face tracking and feature extraction cost per frame, one thread, 640 x 480 frames holding the
// fixture photograph shifted a little every frame.
//   detect_frame_ms: a frame that needs the detector (detector + mesh)
//   tracked_frame_ms: a tracked frame (mesh) plus the feature extractor
//   features_ms: the feature extractor alone
#include "vision/face_tracker.hpp"
#include "vision/feature_extractor.hpp"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double elapsed_ms(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// This thread's processor time: shows the cost when other work shares the cores.
double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

struct Summary {
    double median = 0.0;
    double p95 = 0.0;
};

Summary summarise(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[std::min(times.size() - 1, times.size() * 95 / 100)]};
}

// The photograph scaled to 400 x 400 on a grey 640 x 480 canvas, moved `shift` pixels right.
cv::Mat frame_with_photo(const cv::Mat& photo, int shift) {
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(110));
    cv::Mat scaled;
    cv::resize(photo, scaled, cv::Size(400, 400), 0, 0, cv::INTER_AREA);
    scaled.copyTo(frame(cv::Rect(110 + shift, 40, 400, 400)));
    return frame;
}

}  // namespace

int main() {
    cv::setNumThreads(1);
    const auto photo_path = std::filesystem::path(TAVRIN_SOURCE_ROOT) / "assets/face_fixture.png";
    const cv::Mat photo = cv::imread(photo_path.string(), cv::IMREAD_COLOR);
    if (photo.empty()) {
        std::fprintf(stderr, "cannot read %s: run scripts/setup\n", photo_path.c_str());
        return 1;
    }
    constexpr int kShifts = 8;
    std::vector<cv::Mat> frames;
    for (int s = 0; s < kShifts; ++s) {
        frames.push_back(frame_with_photo(photo, s % 4));
    }

    // Frames that need the detector: still-image mode detects every frame.
    tavrin::FaceTracker still(true);
    std::vector<double> detect_times;
    for (int i = 0; i < 60; ++i) {
        const auto start = Clock::now();
        const auto faces = still.detect(frames[i % kShifts]);
        const double ms = elapsed_ms(start);
        if (faces.size() != 1) {
            std::fprintf(stderr, "expected one face, found %zu\n", faces.size());
            return 1;
        }
        if (i >= 5) detect_times.push_back(ms);
    }

    // Tracked frames: video mode with the extractor, as the camera's processing thread runs them.
    tavrin::FaceTracker video(false);
    tavrin::FeatureExtractor extractor;
    std::vector<double> tracked_times;
    std::vector<double> feature_times;
    std::vector<double> tracked_cpu_times;
    std::int64_t capture_ns = 1'000'000'000;
    const int runs_before = video.detector_runs();
    for (int i = 0; i < 300; ++i) {
        const cv::Mat& frame = frames[i % kShifts];
        capture_ns += 33'333'333;
        const double cpu_start = thread_cpu_ms();
        const auto start = Clock::now();
        const auto faces = video.detect(frame);
        const auto features_start = Clock::now();
        const tavrin::FeatureSample sample = extractor.process(frame, capture_ns, faces);
        const double features_ms = elapsed_ms(features_start);
        const double total_ms = elapsed_ms(start);
        const double total_cpu_ms = thread_cpu_ms() - cpu_start;
        if (sample.values.size() != 189) {
            return 1;
        }
        if (i >= 10) {
            tracked_times.push_back(total_ms);
            feature_times.push_back(features_ms);
            tracked_cpu_times.push_back(total_cpu_ms);
        }
    }

    const Summary detect = summarise(detect_times);
    const Summary tracked = summarise(tracked_times);
    const Summary features = summarise(feature_times);
    std::printf("detector runs in 300 video frames: %d\n", video.detector_runs() - runs_before);
    std::printf("detect_frame_p95_ms: %.2f ms\n", detect.p95);
    std::printf("tracked_frame_p95_ms: %.2f ms\n", tracked.p95);
    std::printf("features_p95_ms: %.2f ms\n", features.p95);
    std::printf("tracked_frame_thread_cpu_ms: %.2f ms\n", summarise(tracked_cpu_times).median);
    std::printf("cores: %u\n", std::thread::hardware_concurrency());
    std::printf("detect_frame_ms: %.2f ms\n", detect.median);
    std::printf("tracked_frame_ms: %.2f ms\n", tracked.median);
    std::printf("features_ms: %.2f ms\n", features.median);
    return 0;
}
