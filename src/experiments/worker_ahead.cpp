// Observing ahead, ExperimentWorker's answer to the wait before a probe: when the presenter says
// the response window has closed, the trial is observed on a copy of the engine and the next
// probe is prepared while the participant sits through the interval. The copy replaces the
// engine only when the attempt is accepted with the same window, so a pause in the interval, a
// repeat or a window that gained late samples leaves the engine exactly as if nothing ran ahead.
#include "experiments/experiment_worker.hpp"

#include "experiments/trial_observation.hpp"
#include "inference/search_engine.hpp"

#include <chrono>
#include <cstring>

namespace tavrin {

namespace {

// How often a presentation is checked for a closed response window.
constexpr std::chrono::milliseconds kResponseSlice{10};
constexpr std::chrono::milliseconds kAheadWaitSlice{100};
// Samples captured before the window's end arrive after the camera's processing (its
// capture-to-sample latency stays well under this).
constexpr std::chrono::milliseconds kLateSampleAllowance{100};

template <class T>
bool same_bytes(const std::vector<T>& a, const std::vector<T>& b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

// Bit for bit, so that missing samples (NaN) compare equal to themselves.
bool same_window(const ResponseWindow& a, const ResponseWindow& b) {
    return a.onset_ns == b.onset_ns && a.valid == b.valid && a.flags == b.flags &&
           std::memcmp(&a.quality, &b.quality, sizeof a.quality) == 0 && same_bytes(a.times, b.times) &&
           same_bytes(a.baseline, b.baseline) && same_bytes(a.vector, b.vector) && a.series.rows() == b.series.rows() &&
           a.series.cols() == b.series.cols() &&
           (a.series.size() == 0 ||
            std::memcmp(a.series.data(), b.series.data(), static_cast<std::size_t>(a.series.size()) * sizeof(float)) == 0);
}

// The trial reaches the engine as in any replay of it; then the next choice starts at once.
void observe_and_prepare(SearchEngine& engine, const Probe& probe, const ResponseWindow* window,
                         const ResponseEstimate& response) {
    observe_trial(engine, probe, window, response);
    engine.prepare_next();
}

}  // namespace

bool ExperimentWorker::wait_for_presentation(const Probe& probe, std::int64_t attempt_index) {
    bool ahead_tried = labelled_;  // labelled sessions observe nothing
    while (!cancel_.is_set() && !pause_requested_.is_set()) {
        if (!ahead_tried) {
            if (const auto onset_ns = closed_response_onset()) {
                ahead_tried = true;
                observe_ahead(probe, attempt_index, *onset_ns);
                continue;
            }
        }
        if (ready_.wait_for(ahead_tried ? kAheadWaitSlice : kResponseSlice)) return !cancel_.is_set() && !pause_requested_.is_set();
    }
    return false;
}

std::optional<std::int64_t> ExperimentWorker::closed_response_onset() const {
    std::lock_guard lock(state_mutex_);
    return response_onset_ns_;
}

void ExperimentWorker::observe_ahead(const Probe& probe, std::int64_t attempt_index, std::int64_t onset_ns) {
    // A presentation that ends (or is paused) first is observed the usual way.
    if (ready_.wait_for(kLateSampleAllowance)) return;
    ResponseWindow window = measured_window(onset_ns);
    if (!window.valid) return;
    std::unique_ptr<SearchEngine> engine = engine_->copy();
    if (!engine) return;
    ObservedAhead ahead{attempt_index, std::move(window), {}, std::move(engine)};
    ahead.response = estimate_for(ahead.window, probe);
    observe_and_prepare(*ahead.engine, probe, &ahead.window, ahead.response);
    ahead_ = std::move(ahead);
}

void ExperimentWorker::keep_ahead_if_same(std::int64_t attempt_index, const ResponseWindow& window) {
    if (ahead_ && (ahead_->attempt_index != attempt_index || !same_window(ahead_->window, window))) ahead_.reset();
}

void ExperimentWorker::observe(const Probe& probe, const Measurement& measurement) {
    if (ahead_ && measurement.attempt_index == ahead_->attempt_index) {
        engine_ = std::move(ahead_->engine);
    } else {
        observe_and_prepare(*engine_, probe, measurement.window ? &*measurement.window : nullptr, measurement.response);
    }
    ahead_.reset();
}

}  // namespace tavrin
