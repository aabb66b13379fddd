#include "simulation/window_session.hpp"

#include "inference/search_engine.hpp"
#include "signals/idle_baseline.hpp"
#include "signals/quality_threshold.hpp"

namespace tavrin {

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
