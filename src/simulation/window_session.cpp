/*
 * Runs the probe loop of a simulated session: the engine picks a probe, the participant presents
 * it until its window is usable or the attempts run out, and an observer receives the window. The
 * next probe is chosen only after the observer has returned, so an observer that feeds the engine
 * lets each choice build on the previous window.
 */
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

ResponseWindow measure_probe(WindowParticipant& participant, const Probe& probe, const WindowSessionSettings& settings,
                             int& rejected) {
    for (int attempt = 1;; ++attempt) {
        ResponseWindow window = participant.present(probe);
        apply_quality_threshold(window, settings.quality_threshold);
        // With max_attempts 3 and three unusable windows, two are counted as rejected and the
        // third is returned still invalid. A limit of zero or less still presents once.
        if (window.valid || attempt >= settings.max_attempts) return window;
        ++rejected;
        participant.recover();
    }
}

int run_window_search(SearchEngine& engine, WindowParticipant& participant, const WindowSessionSettings& settings,
                      const WindowObserver& observe) {
    int rejected = 0;
    while (!engine.should_stop()) {
        const Probe probe = engine.select_next_probe();
        observe(probe, measure_probe(participant, probe, settings, rejected));
    }
    return rejected;
}

int run_window_search(SearchEngine& engine, WindowParticipant& participant, const WindowSessionSettings& settings) {
    return run_window_search(engine, participant, settings,
                             [&engine](const Probe& probe, const ResponseWindow& window) { engine.observe_window(probe, window); });
}

}  // namespace tavrin
