#pragma once

#include "camera/capture_source.hpp"

#include <opencv2/core/mat.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace tavrin::testing {

// A camera whose behaviour the test scripts: while connected it delivers its frame at `fps`
// (or as fast as asked when unpaced); reads fail while disconnected, and opens do not succeed.
// A read can be made to fail, to block for a while, or to hold until released.
class ScriptedCamera {
public:
    explicit ScriptedCamera(cv::Mat frame, double fps = 30.0);

    void set_connected(bool connected);
    void set_paced(bool paced);
    void fail_next_reads(int count);
    void block_next_read(std::chrono::milliseconds duration);
    // Reads wait until `release_reads` (at most a minute, so a failing test cannot hang).
    void hold_reads();
    void release_reads();

    bool connected() const;
    double fps() const { return fps_; }
    int open_sources() const;   // sources opened and not yet destroyed
    int reads_waiting() const;  // reads inside a hold

    // Used by its sources.
    bool read(cv::Mat& frame);
    void source_opened();
    void source_closed();

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    cv::Mat frame_;
    const double fps_;
    std::chrono::nanoseconds period_;
    std::chrono::steady_clock::time_point next_frame_ = std::chrono::steady_clock::now();
    bool connected_ = true;
    bool paced_ = true;
    bool held_ = false;
    int failing_reads_ = 0;
    std::chrono::milliseconds next_block_{0};
    int open_sources_ = 0;
    int reads_waiting_ = 0;
};

// Opens camera indices as scripted cameras and notes every route it was asked to open.
class ScriptedOpener : public CaptureOpener {
public:
    explicit ScriptedOpener(std::map<int, std::shared_ptr<ScriptedCamera>> cameras = {});

    std::unique_ptr<CaptureSource> open(const CaptureRoute& route) override;

    std::vector<CaptureRoute> routes() const;
    int open_calls() const;
    std::vector<std::int64_t> open_times_ns() const;  // monotonic time of each call

private:
    mutable std::mutex mutex_;
    std::map<int, std::shared_ptr<ScriptedCamera>> cameras_;
    std::vector<CaptureRoute> routes_;
    std::vector<std::int64_t> open_times_ns_;
};

// A 640 x 480 grey frame with no face in it.
cv::Mat blank_frame();

}  // namespace tavrin::testing
