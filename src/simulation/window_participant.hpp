#pragma once

#include "contracts/probe.hpp"
#include "contracts/response_window.hpp"
#include "core/random.hpp"
#include "signals/window_builder.hpp"
#include "simulation/synthetic_face.hpp"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tavrin {

class Vocabulary;

// The presenter's phases of one trial (the field protocol's timing), in milliseconds. The
// window is cut from baseline_min_ms before the onset to response_ms after it.
struct PresenterTiming {
    int reading_min_ms = 3000;  // the self-paced instruction, read in 3 to 4.5 s
    int reading_max_ms = 4500;
    int fixation_ms = 300;
    int baseline_min_ms = 500;
    int baseline_max_ms = 700;
    int probe_ms = 400;
    int response_ms = 2200;
    int isi_min_ms = 400;
    int isi_max_ms = 700;
};

struct WindowParticipantSettings {
    // Peak of the evoked shape at a probe fully related to the target, in channel noise spreads;
    // a probe's response is effect x its relation to the target (0 gives pure noise).
    double effect = 0.5;
    FaceChannelSettings face;
    PresenterTiming timing;
};

// A synthetic participant watched by a simulated camera: every presentation runs the presenter's
// phases in front of a synthetic face (drift, noise, blinks, face losses, head movements), whose
// frames go through a real window builder, and the response window is cut around the onset as a
// camera session cuts it. The evoked response is the one stated in synthetic_face.hpp, scaled by
// the probe's relation to the target times the effect. A model of a channel, not a claim about
// physiology.
class WindowParticipant {
public:
    WindowParticipant(std::shared_ptr<const Vocabulary> vocabulary, const std::string& target, std::uint64_t seed = 42,
                      WindowParticipantSettings settings = {});

    // One presentation of the probe and its response window.
    ResponseWindow present(const Probe& probe);
    // The frames of `seconds` at rest with nothing shown, as an idle recording takes them.
    std::vector<FeatureSample> rest(double seconds);
    // A recovery pause after an unusable window: time passes and the buffer is cleared, so the
    // next window gets a fresh baseline.
    void recover(double seconds = 5.0);

    // The probe's relation to the target, which scales its evoked response.
    double relation(const Probe& probe) const;
    std::size_t target_index() const { return target_index_; }
    const WindowParticipantSettings& settings() const { return settings_; }

private:
    void record_until(std::int64_t until_ns);
    int draw_ms(int low, int high);

    std::shared_ptr<const Vocabulary> vocabulary_;
    std::size_t target_index_ = 0;
    WindowParticipantSettings settings_;
    Random timing_rng_;
    SyntheticFace face_;
    WindowBuilder builder_;
    std::vector<EvokedOnset> onsets_;
};

}  // namespace tavrin
