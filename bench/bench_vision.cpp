// Face tracking and feature extraction cost per frame on one thread, with 640 x 480 frames holding
// the fixture photograph shifted a little every frame, and how still a still face reads.
//   detect_frame_ms: a video frame on which the tracker re-ran the detector (tracker only)
//   tracked_frame_ms: a video frame tracked from the previous landmarks (tracker only)
//   features_ms: the feature extractor on a tracked frame
//   frame_total_ms: tracker and feature extractor together on a tracked frame
//   still_image_ms: one image in still-image mode (detector and landmark passes)
//   still_face_motion_px: median landmark motion over frames 3 to 12 of one frame fed 12 times
// Each time is printed as the wall-clock median, its p95 and the median of this thread's
// processor time (`_cpu_ms`), which shows the cost apart from waiting on a shared machine.
#include "vision/face_tracker.hpp"
#include "vision/feature_extractor.hpp"

#include <opencv2/core/utility.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kVideoFrames = 600;  // the detector re-runs every 15 frames: 40 detector frames
constexpr int kWarmUpFrames = 10;
constexpr int kStillImages = 40;
constexpr int kRepeats = 12;

double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Wall-clock and processor time of a stretch of work.
class Stopwatch {
public:
    Stopwatch() : wall_start_(Clock::now()), cpu_start_(thread_cpu_ms()) {}
    double wall_ms() const { return std::chrono::duration<double, std::milli>(Clock::now() - wall_start_).count(); }
    double cpu_ms() const { return thread_cpu_ms() - cpu_start_; }

private:
    Clock::time_point wall_start_;
    double cpu_start_;
};

double quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5)];
}

struct Timings {
    std::vector<double> wall_ms;
    std::vector<double> cpu_ms;

    void add(double wall, double cpu) {
        wall_ms.push_back(wall);
        cpu_ms.push_back(cpu);
    }

    // A p95 needs at least 20 samples; fewer is a fault of this program.
    bool print(const char* name) const {
        if (wall_ms.size() < 20) {
            std::fprintf(stderr, "%s: only %zu samples\n", name, wall_ms.size());
            return false;
        }
        std::printf("%s_ms: %.2f ms\n", name, quantile(wall_ms, 0.5));
        std::printf("%s_p95_ms: %.2f ms\n", name, quantile(wall_ms, 0.95));
        std::printf("%s_cpu_ms: %.2f ms\n", name, quantile(cpu_ms, 0.5));
        return true;
    }
};

// The photograph scaled to 400 x 400 on a grey 640 x 480 canvas, moved `shift` pixels right.
cv::Mat frame_with_photo(const cv::Mat& photo, int shift) {
    cv::Mat frame(480, 640, CV_8UC3, cv::Scalar::all(110));
    cv::Mat scaled;
    cv::resize(photo, scaled, cv::Size(400, 400), 0, 0, cv::INTER_AREA);
    scaled.copyTo(frame(cv::Rect(110 + shift, 40, 400, 400)));
    return frame;
}

// Median over points and frames 3 .. 12 of each landmark's move from the frame before, in pixels.
double still_face_motion_px(const cv::Mat& frame) {
    tavrin::FaceTracker tracker(false);
    std::vector<tavrin::MatrixXfR> landmarks;
    for (int f = 0; f < kRepeats; ++f) {
        const auto faces = tracker.detect(frame);
        if (faces.size() != 1) {
            return -1.0;
        }
        landmarks.push_back(faces[0]);
    }
    std::vector<double> moves;
    for (int f = 2; f < kRepeats; ++f) {
        for (Eigen::Index i = 0; i < landmarks[f].rows(); ++i) {
            const double dx = (landmarks[f](i, 0) - landmarks[f - 1](i, 0)) * frame.cols;
            const double dy = (landmarks[f](i, 1) - landmarks[f - 1](i, 1)) * frame.rows;
            moves.push_back(std::hypot(dx, dy));
        }
    }
    return quantile(moves, 0.5);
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
    constexpr int kShifts = 4;
    std::vector<cv::Mat> frames;
    for (int s = 0; s < kShifts; ++s) {
        frames.push_back(frame_with_photo(photo, s));
    }

    tavrin::FaceTracker still(true);
    Timings still_image;
    for (int i = 0; i < kStillImages + 5; ++i) {
        const Stopwatch watch;
        const auto faces = still.detect(frames[static_cast<std::size_t>(i % kShifts)]);
        if (faces.size() != 1) {
            std::fprintf(stderr, "expected one face, found %zu\n", faces.size());
            return 1;
        }
        if (i >= 5) still_image.add(watch.wall_ms(), watch.cpu_ms());
    }

    // Video mode with the extractor, as the camera's processing thread runs them.
    tavrin::FaceTracker video(false);
    tavrin::FeatureExtractor extractor;
    Timings detect_frame;
    Timings tracked_frame;
    Timings features;
    Timings frame_total;
    std::int64_t capture_ns = 1'000'000'000;
    for (int i = 0; i < kVideoFrames; ++i) {
        const cv::Mat& frame = frames[static_cast<std::size_t>(i % kShifts)];
        capture_ns += 33'333'333;
        const int runs_before = video.detector_runs();
        const Stopwatch frame_watch;
        const auto faces = video.detect(frame);
        const double tracker_wall = frame_watch.wall_ms();
        const double tracker_cpu = frame_watch.cpu_ms();
        const Stopwatch features_watch;
        const tavrin::FeatureSample sample = extractor.process(frame, capture_ns, faces);
        const double features_wall = features_watch.wall_ms();
        const double features_cpu = features_watch.cpu_ms();
        const double total_wall = frame_watch.wall_ms();
        const double total_cpu = frame_watch.cpu_ms();
        if (faces.size() != 1 || sample.values.size() != 189) {
            std::fprintf(stderr, "frame %d: expected one face, found %zu\n", i, faces.size());
            return 1;
        }
        if (i < kWarmUpFrames) {
            continue;
        }
        if (video.detector_runs() != runs_before) {
            detect_frame.add(tracker_wall, tracker_cpu);
            continue;
        }
        tracked_frame.add(tracker_wall, tracker_cpu);
        features.add(features_wall, features_cpu);
        frame_total.add(total_wall, total_cpu);
    }

    const double still_motion = still_face_motion_px(frames[0]);
    if (still_motion < 0) {
        std::fprintf(stderr, "the repeated frame lost its face\n");
        return 1;
    }
    std::printf("detector frames among %d video frames: %zu\n", kVideoFrames - kWarmUpFrames,
                detect_frame.wall_ms.size());
    std::printf("cores: %u\n", std::thread::hardware_concurrency());
    const bool printed = still_image.print("still_image") && detect_frame.print("detect_frame") &&
                         tracked_frame.print("tracked_frame") && features.print("features") &&
                         frame_total.print("frame_total");
    std::printf("still_face_motion_px: %.4f px\n", still_motion);
    return printed ? 0 : 1;
}
