#pragma once

#include "contracts/feature_sample.hpp"
#include "core/random.hpp"

#include <Eigen/Core>

#include <cstdint>
#include <optional>
#include <vector>

namespace tavrin {

// How the simulated camera and face behave. Amplitudes are in units of each channel's own
// frame-to-frame noise spread.
struct FaceChannelSettings {
    double frame_rate_hz = 30.0;
    double frame_jitter_ms = 3.0;          // uniform jitter of each capture time, either way
    double frame_drop_probability = 0.01;  // a frame that never arrives leaves a double gap
    double drift = 0.5;                    // stationary spread of each channel's slow drift
    double drift_seconds = 8.0;            // time constant of that drift
    double blink_rate_hz = 0.25;
    double face_loss_rate_hz = 0.02;
    double head_motion_rate_hz = 0.1;
    double head_motion_size = 3.0;         // typical pose displacement of one movement
    // Seeds the channels' levels and scales apart from the noise, so that sessions of one
    // simulated person share a face; without it the session's seed draws them.
    std::optional<std::uint64_t> identity_seed;
};

// An evoked response the face shows after an onset: the evoked shape times `amplitude` on the
// evoked channels.
struct EvokedOnset {
    std::int64_t onset_ns = 0;
    double amplitude = 0.0;
};

// The evoked shape: a Gaussian bump peaking 0.9 s after onset with a spread of 0.35 s. It sits
// on the pupil-like iris channels (loading 1) and the brow heights (loading 0.5).
double evoked_shape(double seconds_after_onset);

// A model of a camera's 189 facial channels for simulated camera sessions; it states what a
// stream of feature samples might look like and makes no claim about physiology. Every channel
// is a fixed level plus, in units of its own spread, white frame noise and a slow drift. On top:
// blinks close the eyelid channels, lose the iris and gaze channels and flag the frame
// "blink_obstruction"; short face losses give rows of NaN flagged "face_lost"; head movements
// move the pose channels, show in the head speeds, leak into gaze, brow and iris channels and
// flag fast frames "large_head_movement"; eye brightness drift leaks into the iris channels;
// every onset brings a brief orienting transient on the fixation channels, and an evoked onset
// adds the evoked shape.
class SyntheticFace {
public:
    SyntheticFace(std::uint64_t seed, FaceChannelSettings settings = {});

    // Frames captured from the current clock up to `until_ns`, appended to `frames`. `onsets` are
    // the presentations whose responses may still show.
    void capture_until(std::int64_t until_ns, const std::vector<EvokedOnset>& onsets, std::vector<FeatureSample>& frames);
    // Simulated capture clock: the time of the next frame.
    std::int64_t now_ns() const { return next_frame_ns_; }
    // Moves the clock on without capturing (the camera keeps running, nobody reads it).
    void skip_until(std::int64_t until_ns);

    const FaceChannelSettings& settings() const { return settings_; }

private:
    struct Episode {
        std::int64_t start_ns = 0;
        std::int64_t end_ns = 0;
    };
    struct HeadMovement {
        Episode span;
        Eigen::Matrix<double, 6, 1> displacement;
    };

    FeatureSample frame_at(std::int64_t capture_ns, const std::vector<EvokedOnset>& onsets);
    void advance_drift(double seconds);
    void schedule_events(std::int64_t until_ns);
    // Pose displacement and its speed at a time, from the movements that overlap it.
    Eigen::Matrix<double, 6, 1> head_pose(std::int64_t at_ns, double& speed) const;
    void forget_before(std::int64_t at_ns);

    FaceChannelSettings settings_;
    Random rng_;
    Eigen::ArrayXd level_;
    Eigen::ArrayXd spread_;
    Eigen::ArrayXd drift_;
    std::int64_t next_frame_ns_ = 1'000'000'000;
    std::int64_t last_drift_ns_ = 1'000'000'000;
    std::int64_t scheduled_until_ns_ = 1'000'000'000;
    std::vector<Episode> blinks_;
    std::vector<Episode> face_losses_;
    std::vector<HeadMovement> movements_;
};

}  // namespace tavrin
