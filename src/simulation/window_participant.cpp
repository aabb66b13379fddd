/*
 * Simulates one person in front of a camera and returns the response window for each probe shown.
 * The synthetic face carries the clock: presenting, resting and recovering all move its time
 * forward, so the order of calls shapes the recording. Captured frames go into one window builder
 * shared by all calls, and the recent onsets are kept so that the face can add their evoked
 * responses to the frames.
 */
#include "simulation/window_participant.hpp"

#include "core/error.hpp"
#include "inference/relation_index.hpp"
#include "semantics/vocabulary.hpp"

#include <cmath>

namespace tavrin {

namespace {

// Keeps the phase lengths on a random stream apart from the one seeded for the face.
constexpr std::uint64_t kTimingSeedOffset = 31;  // the presenter's jitter stream
constexpr std::int64_t kNsPerMs = 1'000'000;
constexpr std::int64_t kResponseMemoryNs = 4'000'000'000;  // an evoked response is over by then

void check_timing(const PresenterTiming& t) {
    // response_ms counts from the onset and includes the probe itself, so it may not be shorter
    // than probe_ms.
    const bool valid = t.reading_min_ms >= 0 && t.reading_max_ms >= t.reading_min_ms && t.fixation_ms >= 0 &&
                       t.baseline_min_ms > 0 && t.baseline_max_ms >= t.baseline_min_ms && t.probe_ms > 0 &&
                       t.response_ms >= t.probe_ms && t.isi_min_ms >= 0 && t.isi_max_ms >= t.isi_min_ms;
    if (!valid) throw InvalidArgument("Presenter timing must be non-negative, with maxima at least the minima");
}

}  // namespace

WindowParticipant::WindowParticipant(std::shared_ptr<const Vocabulary> vocabulary, const std::string& target, std::uint64_t seed,
                                     WindowParticipantSettings settings)
    : vocabulary_(std::move(vocabulary)),
      settings_(settings),
      timing_rng_(seed + kTimingSeedOffset),
      face_(seed, settings.face) {
    // The argument was moved into the member, so the checks must use vocabulary_.
    if (!vocabulary_) throw InvalidArgument("A synthetic participant needs a vocabulary");
    const auto index = vocabulary_->find(target);
    if (!index) throw Error("Synthetic target must be in vocabulary");
    target_index_ = *index;
    if (!std::isfinite(settings_.effect) || settings_.effect < 0.0) throw Error("Effect size must be finite and nonnegative");
    check_timing(settings_.timing);
}

double WindowParticipant::relation(const Probe& probe) const {
    return (*probe_relationship(vocabulary_, probe))(static_cast<Eigen::Index>(target_index_));
}

int WindowParticipant::draw_ms(int low, int high) {
    // Widened before adding 1, so that the largest int does not overflow.
    return static_cast<int>(timing_rng_.integers(low, static_cast<std::int64_t>(high) + 1));
}

void WindowParticipant::record_until(std::int64_t until_ns) {
    std::vector<FeatureSample> frames;
    face_.capture_until(until_ns, onsets_, frames);
    for (auto& frame : frames) builder_.add(std::move(frame));
}

ResponseWindow WindowParticipant::present(const Probe& probe) {
    const PresenterTiming& t = settings_.timing;
    // The product is 64-bit: 4500 ms is 4,500,000,000 ns, too large for 32 bits.
    const std::int64_t reading_ns = draw_ms(t.reading_min_ms, t.reading_max_ms) * kNsPerMs;
    const std::int64_t baseline_ns = draw_ms(t.baseline_min_ms, t.baseline_max_ms) * kNsPerMs;
    const std::int64_t isi_ns = draw_ms(t.isi_min_ms, t.isi_max_ms) * kNsPerMs;
    // Nothing reads the camera while the instruction is read; the window starts within the baseline.
    face_.skip_until(face_.now_ns() + reading_ns);
    const std::int64_t onset_ns = face_.now_ns() + t.fixation_ms * kNsPerMs + baseline_ns;

    // Onsets more than 4 s before the new one are dropped, which keeps the list short.
    std::erase_if(onsets_, [&](const EvokedOnset& onset) { return onset.onset_ns < onset_ns - kResponseMemoryNs; });
    // Added before recording, because the capture reads the list. An effect of 0.5 and a relation
    // of 0.8 give 0.4.
    onsets_.push_back({onset_ns, settings_.effect * relation(probe)});
    record_until(onset_ns + t.response_ms * kNsPerMs + isi_ns);
    // The drawn baseline is at least baseline_min_ms, so the window's start falls within the
    // recorded baseline.
    return builder_.build(onset_ns, t.baseline_min_ms, t.response_ms);
}

std::vector<FeatureSample> WindowParticipant::rest(double seconds) {
    std::vector<FeatureSample> frames;
    face_.capture_until(face_.now_ns() + static_cast<std::int64_t>(std::llround(std::max(seconds, 0.0) * 1e9)), onsets_, frames);
    // Frames are copied, since the caller receives them too.
    for (const auto& frame : frames) builder_.add(frame);
    return frames;
}

void WindowParticipant::recover(double seconds) {
    // Negative pauses count as zero, so time never runs backwards.
    face_.skip_until(face_.now_ns() + static_cast<std::int64_t>(std::llround(std::max(seconds, 0.0) * 1e9)));
    builder_.clear();
}

}  // namespace tavrin
