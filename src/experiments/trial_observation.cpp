/*
 * Carries a trial from its onset to the engine in three steps: a window is cut around the onset
 * and put under the quality threshold, a model reads an estimate from it, and one of the two is
 * handed over as evidence. The functions keep no state, so the same inputs can be run again on a
 * copy of an engine.
 */
#include "experiments/trial_observation.hpp"

#include "experiments/protocol.hpp"
#include "inference/search_engine.hpp"
#include "models/response_model.hpp"
#include "signals/quality_threshold.hpp"
#include "signals/window_builder.hpp"

namespace tavrin {

ResponseWindow protocol_window(const WindowBuilder& builder, const Protocol& protocol, std::int64_t onset_ns) {
    ResponseWindow window = builder.build(onset_ns, static_cast<double>(protocol.integer("baseline_min_ms")),
                                          static_cast<double>(protocol.integer("response_ms")));
    apply_quality_threshold(window, protocol.real("quality_threshold"));
    return window;
}

ResponseEstimate estimate_for(const ResponseModelBase* model, const ResponseWindow& window, const Probe& probe) {
    // Without a model the default estimate stands: quality 0, nothing to read.
    return model ? model->predict(window, probe.kind) : ResponseEstimate{};
}

void observe_trial(SearchEngine& engine, const Probe& probe, const ResponseWindow* window,
                   const ResponseEstimate& response) {
    // The window can be null, as it is for a simulated trial; the estimate is then observed even
    // by an engine that accepts windows.
    if (engine.accepts_windows() && window) engine.observe_window(probe, *window);
    else engine.observe(probe, response);
}

}  // namespace tavrin
