#include "signals/window_builder.hpp"
#include "signals_fixtures.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace tavrin {
namespace {

using testing::kMs;
using testing::make_sample;

// The camera's processing thread appends while the worker cuts windows and snapshots the buffer.
TEST(WindowBuilderConcurrency, AppendsOnOneThreadWhileAnotherCutsWindows) {
    WindowBuilderSettings settings;
    settings.feature_count = 8;
    settings.max_seconds = 2.0;
    WindowBuilder builder(settings);
    constexpr int kSamples = 6000;
    constexpr std::int64_t kStep = 10 * kMs;
    std::atomic<std::int64_t> newest_ns{-1};
    std::atomic<int> cuts{0};
    std::atomic<bool> camera_done{false};

    std::thread camera([&] {
        for (int k = 0; k < kSamples; ++k) {
            const std::int64_t capture_ns = (k + 1) * kStep;
            builder.add(make_sample(capture_ns, settings.feature_count, static_cast<float>(k), 1.0));
            newest_ns.store(capture_ns);
            // Every 50 frames (0.5 s), wait for two more finished cuts: the second began after
            // this pause, so no cut ever sees the camera more than 0.5 s past the newest sample it
            // read, however the threads are scheduled, and its window is still in the 2 s buffer.
            if (k % 50 == 49) {
                const int wanted = cuts.load() + 2;
                while (cuts.load() < wanted) {
                    std::this_thread::yield();
                }
            }
        }
        camera_done.store(true);
    });

    int bad_windows = 0;
    while (!camera_done.load()) {
        const std::int64_t newest = newest_ns.load();
        if (newest < 0) {
            continue;
        }
        const std::int64_t onset_ns = newest - 600 * kMs;
        const ResponseWindow window = builder.build(onset_ns, 500.0, 500.0);
        bool ordered = window.series.rows() == static_cast<Eigen::Index>(window.times.size());
        for (std::size_t k = 0; k < window.times.size(); ++k) {
            ordered = ordered && window.times[k] >= -0.5 && window.times[k] <= 0.5 &&
                      (k == 0 || window.times[k] > window.times[k - 1]);
        }
        bad_windows += ordered ? 0 : 1;
        // Every 10 ms sample of this fully elapsed window is present: 101 rows, valid.
        if (onset_ns >= 600 * kMs && (window.times.size() != 101U || !window.valid)) {
            ++bad_windows;
        }
        const std::vector<FeatureSample> snapshot = builder.samples();
        for (std::size_t k = 1; k < snapshot.size(); ++k) {
            bad_windows += snapshot[k].capture_ns > snapshot[k - 1].capture_ns ? 0 : 1;
        }
        cuts.fetch_add(1);
    }
    camera.join();

    EXPECT_GE(cuts.load(), kSamples / 100);
    EXPECT_EQ(bad_windows, 0);
    EXPECT_EQ(builder.discontinuities(), 0);
    EXPECT_EQ(builder.size(), 201U);  // 2 s of 10 ms samples, both ends kept
}

}  // namespace
}  // namespace tavrin
