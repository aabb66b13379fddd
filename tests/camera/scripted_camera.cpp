/*
 * Simulates cameras for tests: the opener turns a route's integer index into a new source, and
 * that source passes its reads to a shared scripted camera, which returns one stored frame. A test
 * keeps hold of the same camera and changes its behaviour while reads are going on, so its
 * changing state sits behind a mutex. Because that state belongs to the camera and not to the
 * source, a disconnection or a count of failing reads outlasts closing and reopening.
 */
#include "scripted_camera.hpp"

#include "core/clock.hpp"

#include <thread>

namespace tavrin::testing {

namespace {

// Counts itself in on construction and out on destruction, so open_sources() tells a test whether
// the user of the camera has let go of it.
class ScriptedSource : public CaptureSource {
public:
    explicit ScriptedSource(std::shared_ptr<ScriptedCamera> camera) : camera_(std::move(camera)) {
        camera_->source_opened();
    }
    ~ScriptedSource() override { camera_->source_closed(); }

    void request_format(int, int, double) override {}
    // The size is fixed and requests for another are ignored, so a camera's stored frame should be
    // 640 x 480 to agree with it.
    CaptureFormat format() const override { return {"SCRIPTED", 640, 480, camera_->fps(), 0.0, 0.0}; }
    bool read(cv::Mat& frame) override { return camera_->read(frame); }
    std::optional<double> position_ms() const override { return std::nullopt; }

private:
    std::shared_ptr<ScriptedCamera> camera_;
};

}  // namespace

cv::Mat blank_frame() { return cv::Mat(480, 640, CV_8UC3, cv::Scalar::all(120)); }

// The frame period is the inverse of the rate: 30 gives 33,333,333 ns and 0.5 gives 2 s. The rate
// must be above zero.
ScriptedCamera::ScriptedCamera(cv::Mat frame, double fps)
    : frame_(std::move(frame)),
      fps_(fps),
      period_(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(1.0 / fps))) {}

void ScriptedCamera::set_connected(bool connected) {
    std::lock_guard lock(mutex_);
    connected_ = connected;
}

void ScriptedCamera::set_paced(bool paced) {
    std::lock_guard lock(mutex_);
    paced_ = paced;
}

void ScriptedCamera::fail_next_reads(int count) {
    std::lock_guard lock(mutex_);
    failing_reads_ = count;
}

void ScriptedCamera::block_next_read(std::chrono::milliseconds duration) {
    std::lock_guard lock(mutex_);
    next_block_ = duration;
}

void ScriptedCamera::hold_reads() {
    std::lock_guard lock(mutex_);
    held_ = true;
}

void ScriptedCamera::release_reads() {
    {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    // Notified after the lock is released, so a woken reader can take it at once. The flag was
    // changed under the lock, so a reader about to wait cannot miss it.
    changed_.notify_all();
}

bool ScriptedCamera::connected() const {
    std::lock_guard lock(mutex_);
    return connected_;
}

int ScriptedCamera::open_sources() const {
    std::lock_guard lock(mutex_);
    return open_sources_;
}

int ScriptedCamera::reads_waiting() const {
    std::lock_guard lock(mutex_);
    return reads_waiting_;
}

void ScriptedCamera::source_opened() {
    std::lock_guard lock(mutex_);
    ++open_sources_;
}

void ScriptedCamera::source_closed() {
    std::lock_guard lock(mutex_);
    --open_sources_;
}

// The order matters: hold, then one-off block, then connection, then failures, then pacing. A
// camera disconnected during a hold or block therefore fails that same read, and failing reads
// return without waiting for a frame time.
bool ScriptedCamera::read(cv::Mat& frame) {
    std::unique_lock lock(mutex_);
    if (held_) {
        ++reads_waiting_;
        // Waiting releases the mutex, so the test can still change the camera. After a minute the
        // read goes on as if released, so a forgotten release cannot hang the run for good.
        changed_.wait_for(lock, std::chrono::minutes(1), [&] { return !held_; });
        --reads_waiting_;
    }
    if (next_block_.count() > 0) {
        const auto block = next_block_;
        // Cleared before the mutex is released, so the block applies to one read only.
        next_block_ = std::chrono::milliseconds(0);
        lock.unlock();
        std::this_thread::sleep_for(block);
        lock.lock();
        next_frame_ = std::chrono::steady_clock::now();
    }
    if (!connected_) return false;
    if (failing_reads_ > 0) {
        --failing_reads_;
        return false;
    }
    if (paced_) {
        const auto due = next_frame_;
        // Sleeping without the lock keeps the setters and counters responsive between frames.
        lock.unlock();
        std::this_thread::sleep_until(due);
        lock.lock();
        // Keeps a steady beat but does not catch up in a burst. With a 33 ms period, a frame due
        // at 100 ms and read on time puts the next at 133 ms; read at 200 ms, it puts the next at
        // 200 ms.
        next_frame_ = std::max(due + period_, std::chrono::steady_clock::now());
    }
    // Assigning a cv::Mat shares its pixels, so a caller that draws on the frame would change what
    // later reads return.
    frame = frame_;
    return true;
}

ScriptedOpener::ScriptedOpener(std::map<int, std::shared_ptr<ScriptedCamera>> cameras) : cameras_(std::move(cameras)) {}

std::unique_ptr<CaptureSource> ScriptedOpener::open(const CaptureRoute& route) {
    std::lock_guard lock(mutex_);
    // Recorded before the outcome is known, so failed attempts also count in routes(),
    // open_times_ns() and open_calls().
    routes_.push_back(route);
    open_times_ns_.push_back(monotonic_ns());
    const int* index = std::get_if<int>(&route.target);
    if (!index) return nullptr;
    const auto camera = cameras_.find(*index);
    // Takes the camera's mutex while holding the opener's. The camera does not call back into the
    // opener, so the two are not locked in the opposite order.
    if (camera == cameras_.end() || !camera->second->connected()) return nullptr;
    return std::make_unique<ScriptedSource>(camera->second);
}

std::vector<CaptureRoute> ScriptedOpener::routes() const {
    std::lock_guard lock(mutex_);
    return routes_;
}

std::vector<std::int64_t> ScriptedOpener::open_times_ns() const {
    std::lock_guard lock(mutex_);
    return open_times_ns_;
}

int ScriptedOpener::open_calls() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(routes_.size());
}

}  // namespace tavrin::testing
