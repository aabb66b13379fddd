/*
 * Generates a stream of facial feature samples on a simulated capture clock. Capturing first
 * schedules random blinks, face losses and head movements up to the requested time, then steps
 * frame by frame, advancing the slow drift and composing each delivered frame from noise, drift,
 * responses to onsets and the events that cover its time. Effects are summed in units of a
 * channel's spread and converted to channel values at the end. One random generator serves noise,
 * drift and events, so the order of calls and draws decides the exact stream. Time only moves
 * forward, which allows old events to be discarded.
 */
#include "simulation/synthetic_face.hpp"

#include "contracts/flags.hpp"
#include "core/error.hpp"
#include "contracts/feature_layout.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

namespace tavrin {

namespace {

constexpr double kEvokedPeakSeconds = 0.9;
constexpr double kEvokedSpreadSeconds = 0.35;
constexpr double kOrientingPeakSeconds = 0.25;
constexpr double kOrientingSpreadSeconds = 0.1;
constexpr double kOrientingAmplitude = 1.0;
constexpr double kClosedEyelid = 5.0;           // how far a blink moves the eyelid channels
constexpr double kBlinkQuality = 0.8;           // the tracker's penalty for an obstructed eye
constexpr double kMovementQuality = 0.35;       // and for a fast head movement
constexpr double kFastHeadSpeed = 10.0;         // displacement units per second
constexpr double kIlluminationLeak = -0.5;      // iris channels follow eye brightness drift
constexpr std::int64_t kMemoryNs = 10'000'000'000;

// Rounds to the nearest nanosecond instead of truncating, so a 30 Hz period becomes 33,333,333 ns.
std::int64_t nanoseconds(double seconds) { return static_cast<std::int64_t>(std::llround(seconds * 1e9)); }

// Throws on an unknown name, so a renamed feature stops the simulation instead of writing an
// effect to the wrong channel.
int column(const std::string& name) {
    const auto at = std::find(FEATURE_NAMES.begin(), FEATURE_NAMES.end(), name);
    if (at == FEATURE_NAMES.end()) throw Error("The simulated face needs the feature " + name);
    return static_cast<int>(at - FEATURE_NAMES.begin());
}

struct Loading {
    int column = 0;
    double weight = 0.0;
};

// The channels the model gives a role, looked up once by name.
struct FaceLayout {
    std::vector<Loading> evoked;
    std::vector<Loading> orienting;
    std::vector<int> eyelids;
    int blink = 0;
    std::vector<int> lost_in_blink;  // iris and gaze channels
    std::array<int, 6> pose{};       // pitch, yaw, roll, tx, ty, tz
    std::vector<int> head_speeds;
    // Parallel to pose_leak_slots: entry k of both lists describes one leak, so they must grow
    // together, as the leak lambda below ensures.
    std::vector<Loading> pose_leaks;  // (channel, weight) per pose slot below
    std::vector<int> pose_leak_slots;
    std::vector<int> brightness;
    std::vector<int> iris;

    FaceLayout() {
        evoked = {{column("iris_size_proxy_left"), 1.0}, {column("iris_size_proxy_right"), 1.0},
                  {column("left_brow_height"), 0.5},     {column("right_brow_height"), 0.5}};
        orienting = {{column("fixation_variance"), 1.0}, {column("gaze_velocity"), 1.0}};
        eyelids = {column("left_ear"), column("right_ear")};
        blink = column("blink_probability_proxy");
        iris = {column("iris_size_proxy_left"), column("iris_size_proxy_right")};
        lost_in_blink = {iris[0], iris[1], column("left_gaze_x"), column("right_gaze_x"), column("left_gaze_y"), column("right_gaze_y")};
        // The order fixes the pose slots used by the leaks and by head_pose: 0 is pitch, 1 is yaw
        // and 5 is the distance proxy.
        const char* pose_names[] = {"head_pitch", "head_yaw", "head_roll", "head_tx", "head_ty", "head_tz_proxy"};
        for (std::size_t p = 0; p < pose.size(); ++p) pose[p] = column(pose_names[p]);
        head_speeds = {column("nose_speed"), column("chin_speed")};
        // Yaw shifts the horizontal gaze proxies, pitch the vertical ones and the brows, distance
        // the apparent iris size.
        const auto leak = [&](const char* name, double weight, int slot) {
            pose_leaks.push_back({column(name), weight});
            pose_leak_slots.push_back(slot);
        };
        leak("left_gaze_x", 0.8, 1);
        leak("right_gaze_x", 0.8, 1);
        leak("left_gaze_y", 0.8, 0);
        leak("right_gaze_y", 0.8, 0);
        leak("left_brow_height", 0.5, 0);
        leak("right_brow_height", 0.5, 0);
        leak("iris_size_proxy_left", 0.4, 5);
        leak("iris_size_proxy_right", 0.4, 5);
        brightness = {column("left_eye_brightness"), column("right_eye_brightness")};
    }
};

// The lookups run on the first call only. Initialisation of a function-local static is
// thread-safe, so simulations on several threads can share the table.
const FaceLayout& layout() {
    static const FaceLayout instance;
    return instance;
}

// Unnormalised Gaussian: 1 at the peak and about 0.61 one spread away, so a loading or amplitude
// directly gives the peak height.
double bump(double seconds, double peak, double spread) {
    const double u = (seconds - peak) / spread;
    return std::exp(-0.5 * u * u);
}

// Episodes are half-open: the start instant is covered, the end instant is not.
template <typename Episodes>
bool covers(const Episodes& episodes, std::int64_t at_ns) {
    return std::any_of(episodes.begin(), episodes.end(), [&](const auto& e) { return at_ns >= e.start_ns && at_ns < e.end_ns; });
}

}  // namespace

double evoked_shape(double seconds_after_onset) {
    return bump(seconds_after_onset, kEvokedPeakSeconds, kEvokedSpreadSeconds);
}

SyntheticFace::SyntheticFace(std::uint64_t seed, FaceChannelSettings settings)
    : settings_(settings),
      rng_(seed),
      level_(FEATURE_COUNT),
      spread_(FEATURE_COUNT),
      drift_(FEATURE_COUNT) {
    // The negated comparison also rejects NaN. An infinite rate would give a frame period of 0 ns,
    // and the capture loop would never advance.
    if (!(settings_.frame_rate_hz > 0.0) || !std::isfinite(settings_.frame_rate_hz)) {
        throw InvalidArgument("The simulated camera needs a positive frame rate");
    }
    std::optional<Random> identity;
    if (settings_.identity_seed) identity.emplace(*settings_.identity_seed);
    // With an identity seed, levels and spreads come from their own generator and are equal across
    // sessions, while the drift still comes from the session's. Without one, this refers to rng_
    // itself, so the face also uses up session draws.
    Random& face_rng = identity ? *identity : rng_;
    for (Eigen::Index c = 0; c < FEATURE_COUNT; ++c) {
        level_(c) = 2.0 * face_rng.normal();
        spread_(c) = std::exp(0.5 * face_rng.normal());  // channels differ in scale, as measured ones do
        // Starts the drift at its stationary spread, so early frames vary as much as later ones
        // and no warm-up is needed.
        drift_(c) = settings_.drift * rng_.normal();
    }
}

// Exact step of a mean-reverting process for any gap length: old variance times keep squared plus
// the fresh part always adds up to drift squared. At the defaults, one 30 Hz frame keeps about
// 0.996 of the old value and adds noise of spread 0.046. A zero gap, as at the first frame, draws
// nothing.
void SyntheticFace::advance_drift(double seconds) {
    if (!(seconds > 0.0)) return;
    const double keep = std::exp(-seconds / settings_.drift_seconds);
    const double fresh = settings_.drift * std::sqrt(1.0 - keep * keep);
    for (Eigen::Index c = 0; c < drift_.size(); ++c) drift_(c) = keep * drift_(c) + fresh * rng_.normal();
}

void SyntheticFace::schedule_events(std::int64_t until_ns) {
    // A stretch of time is scheduled once; repeating it would add a second set of events to the
    // same interval.
    if (until_ns <= scheduled_until_ns_) return;
    // Poisson arrivals within [scheduled_until, until) for each kind of event.
    const auto arrivals = [&](double rate_hz, auto&& add) {
        if (!(rate_hz > 0.0)) return;
        double at = static_cast<double>(scheduled_until_ns_);
        while (true) {
            // Exponential gaps, averaging 4 s at a rate of 0.25 Hz. The arrival that passes the
            // limit is dropped and the next call starts afresh from there; since exponential waits
            // have no memory, splitting time into several calls leaves the rate unchanged.
            at += -std::log(1.0 - rng_.uniform()) / rate_hz * 1e9;
            if (at >= static_cast<double>(until_ns)) break;
            add(static_cast<std::int64_t>(at));
        }
    };
    // Only the start must lie before the limit; an episode may run past it and still cover frames
    // of a later capture.
    arrivals(settings_.blink_rate_hz, [&](std::int64_t at) { blinks_.push_back({at, at + nanoseconds(rng_.uniform(0.1, 0.25))}); });
    arrivals(settings_.face_loss_rate_hz,
             [&](std::int64_t at) { face_losses_.push_back({at, at + nanoseconds(rng_.uniform(0.1, 0.4))}); });
    arrivals(settings_.head_motion_rate_hz, [&](std::int64_t at) {
        HeadMovement movement;
        movement.span = {at, at + nanoseconds(rng_.uniform(0.3, 0.8))};
        for (int p = 0; p < 6; ++p) movement.displacement(p) = settings_.head_motion_size * rng_.normal();
        movements_.push_back(movement);
    });
    scheduled_until_ns_ = until_ns;
}

Eigen::Matrix<double, 6, 1> SyntheticFace::head_pose(std::int64_t at_ns, double& speed) const {
    // Out and back: sin^2 over the movement's span, so the head returns to where it was.
    Eigen::Matrix<double, 6, 1> pose = Eigen::Matrix<double, 6, 1>::Zero();
    speed = 0.0;
    for (const auto& movement : movements_) {
        if (at_ns < movement.span.start_ns || at_ns >= movement.span.end_ns) continue;
        const double seconds = static_cast<double>(movement.span.end_ns - movement.span.start_ns) / 1e9;
        const double u = static_cast<double>(at_ns - movement.span.start_ns) / 1e9 / seconds;
        const double s = std::sin(std::numbers::pi * u);
        pose += s * s * movement.displacement;
        // Length of the time derivative of the sin^2 path. It is zero at the start, middle and end
        // and peaks at a quarter and three quarters: a displacement of norm 2 over 0.5 s peaks at
        // about 12.6, above the fast-movement threshold. Overlapping movements add their speeds as
        // magnitudes, so opposite directions do not cancel.
        speed += movement.displacement.norm() * std::abs(std::sin(2.0 * std::numbers::pi * u)) * std::numbers::pi / seconds;
    }
    return pose;
}

// Keeps the event lists short in long sessions. The ten-second margin far exceeds the longest
// event, 0.8 s, so nothing that could cover an upcoming frame is removed.
void SyntheticFace::forget_before(std::int64_t at_ns) {
    const std::int64_t horizon = at_ns - kMemoryNs;
    std::erase_if(blinks_, [&](const Episode& e) { return e.end_ns < horizon; });
    std::erase_if(face_losses_, [&](const Episode& e) { return e.end_ns < horizon; });
    std::erase_if(movements_, [&](const HeadMovement& m) { return m.span.end_ns < horizon; });
}

FeatureSample SyntheticFace::frame_at(std::int64_t capture_ns, const std::vector<EvokedOnset>& onsets) {
    const FaceLayout& face = layout();
    FeatureSample sample;
    sample.capture_ns = capture_ns;
    sample.processed_ns = capture_ns;
    sample.quality = rng_.uniform(0.9, 1.0);

    Eigen::ArrayXd units(FEATURE_COUNT);  // in each channel's own spread
    for (Eigen::Index c = 0; c < units.size(); ++c) units(c) = rng_.normal();
    units += drift_;

    for (const auto& onset : onsets) {
        const double after = static_cast<double>(capture_ns - onset.onset_ns) / 1e9;
        // The bumps are not zero before onset, so a future onset must be skipped explicitly or it
        // would show in advance.
        if (after < 0.0) continue;
        // Does not depend on the onset's amplitude: a presentation with amplitude 0 still causes
        // this transient and lacks only the evoked part.
        const double orienting = kOrientingAmplitude * bump(after, kOrientingPeakSeconds, kOrientingSpreadSeconds);
        for (const auto& [c, weight] : face.orienting) units(c) += weight * orienting;
        const double evoked = onset.amplitude * evoked_shape(after);
        for (const auto& [c, weight] : face.evoked) units(c) += weight * evoked;
    }

    double speed = 0.0;
    const Eigen::Matrix<double, 6, 1> pose = head_pose(capture_ns, speed);
    for (std::size_t p = 0; p < face.pose.size(); ++p) units(face.pose[p]) += pose(static_cast<Eigen::Index>(p));
    for (const int c : face.head_speeds) units(c) += speed;
    for (std::size_t k = 0; k < face.pose_leaks.size(); ++k) {
        // Leaks use the pose displacement, not the pose channels with their own noise: a yaw of 2
        // adds 1.6 to the horizontal gaze channels.
        units(face.pose_leaks[k].column) += face.pose_leaks[k].weight * pose(face.pose_leak_slots[k]);
    }
    // Uses only the slow drift of the two eyes, without frame noise. Drifts of 0.4 and 0.8 average
    // 0.6 and lower the iris channels by 0.3.
    const double brightness = 0.5 * (drift_(face.brightness[0]) + drift_(face.brightness[1]));
    for (const int c : face.iris) units(c) += kIlluminationLeak * brightness;

    const bool blinking = covers(blinks_, capture_ns);
    if (blinking) {
        for (const int c : face.eyelids) units(c) -= kClosedEyelid;
        units(face.blink) += kClosedEyelid;
        sample.flags.push_back("blink_obstruction");
        // Penalties multiply: a frame drawn at quality 0.95 that is both blinking and fast ends at
        // about 0.27.
        sample.quality *= kBlinkQuality;
    }
    if (speed > kFastHeadSpeed) {
        sample.flags.push_back("large_head_movement");
        sample.quality *= kMovementQuality;
    }

    const Eigen::ArrayXd values = level_ + spread_ * units;
    sample.values.assign(values.data(), values.data() + values.size());
    // Runs after scaling and overwrites whatever the onsets, pose and brightness added to these
    // channels.
    if (blinking) {
        for (const int c : face.lost_in_blink) sample.values[static_cast<std::size_t>(c)] = std::numeric_limits<float>::quiet_NaN();
    }
    // Comes last because a lost face overrides everything: assigning the flags discards blink and
    // movement flags, and the quality becomes 0.
    if (covers(face_losses_, capture_ns)) {
        std::fill(sample.values.begin(), sample.values.end(), std::numeric_limits<float>::quiet_NaN());
        sample.flags = {"face_lost"};
        sample.quality = 0.0;
    }
    normalize_flags(sample.flags);
    return sample;
}

void SyntheticFace::capture_until(std::int64_t until_ns, const std::vector<EvokedOnset>& onsets, std::vector<FeatureSample>& frames) {
    schedule_events(until_ns);
    const std::int64_t period_ns = nanoseconds(1.0 / settings_.frame_rate_hz);
    // At most 0.4 of a period either way leaves neighbouring frames at least 0.2 of a period
    // apart, so capture times stay in order even with a large jitter setting.
    const double jitter_ns = std::min(settings_.frame_jitter_ms * 1e6, 0.4 * static_cast<double>(period_ns));
    while (next_frame_ns_ < until_ns) {
        const std::int64_t nominal = next_frame_ns_;
        // The clock advances by the nominal period before the drop test and without the jitter, so
        // drops leave gaps and timing errors do not accumulate.
        next_frame_ns_ += period_ns;
        advance_drift(static_cast<double>(nominal - last_drift_ns_) / 1e9);
        last_drift_ns_ = nominal;
        if (rng_.uniform() < settings_.frame_drop_probability) continue;
        const auto jitter = static_cast<std::int64_t>(jitter_ns > 0.0 ? rng_.uniform(-jitter_ns, jitter_ns) : 0.0);
        frames.push_back(frame_at(nominal + jitter, onsets));
    }
    forget_before(next_frame_ns_);
}

void SyntheticFace::skip_until(std::int64_t until_ns) {
    if (until_ns <= next_frame_ns_) return;
    const std::int64_t period_ns = nanoseconds(1.0 / settings_.frame_rate_hz);
    // Rounds up to whole frames so the clock stays on the camera's grid: at 25 Hz, a gap of 100 ms
    // moves it by three periods, 120 ms. The drift is left alone here; the next captured frame
    // advances it over the entire gap in one step.
    const std::int64_t frames = (until_ns - next_frame_ns_ + period_ns - 1) / period_ns;
    next_frame_ns_ += frames * period_ns;
    schedule_events(next_frame_ns_);
    forget_before(next_frame_ns_);
}

}  // namespace tavrin
