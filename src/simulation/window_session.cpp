#include "simulation/window_session.hpp"

#include "contracts/flags.hpp"
#include "inference/search_engine.hpp"
#include "signals/idle_baseline.hpp"

#include <cmath>

namespace tavrin {

namespace {

// The protocol's quality threshold, applied to a window as a camera session applies it.
void apply_quality_threshold(ResponseWindow& window, double threshold) {
    if (!std::isfinite(window.quality)) window.quality = 0.0;
    if (window.quality < threshold) {
        window.valid = false;
        window.flags.push_back("below_protocol_quality_threshold");
        normalize_flags(window.flags);
    }
}

}  // namespace

TrialResponseEncoder session_encoder(WindowParticipant& participant, int idle_baseline_seconds) {
    if (idle_baseline_seconds <= 0) return TrialResponseEncoder();
    IdleBaseline baseline;
    baseline.fit(participant.rest(idle_baseline_seconds));
    if (!baseline.usable) return TrialResponseEncoder();
    return TrialResponseEncoder(TrialResponseEncoder().min_quality(), baseline);
}

int run_window_search(SearchEngine& engine, WindowParticipant& participant, const WindowSessionSettings& settings) {
    int rejected = 0;
    while (!engine.should_stop()) {
        const Probe probe = engine.select_next_probe();
        ResponseWindow window;
        for (int attempt = 1;; ++attempt) {
            window = participant.present(probe);
            apply_quality_threshold(window, settings.quality_threshold);
            if (window.valid || attempt >= settings.max_attempts) break;
            ++rejected;
            participant.recover();
        }
        engine.observe_window(probe, window);
    }
    return rejected;
}

}  // namespace tavrin
