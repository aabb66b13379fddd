/*
 * Turns a StartState snapshot into the notice the page shows and the answer to a press of start.
 * experiment_notice and start_refusal both rely on model_ready and test the camera before the
 * model, so the text on the page and the refusal name the same obstacle. Nothing is stored between
 * calls; the result depends on the state passed in.
 */
#include "ui/session/start_rule.hpp"

#include "experiments/session_setup.hpp"

namespace tavrin::ui {

namespace {

// Labelled modes are exempt because calibration itself collects the data a model is trained on;
// requiring one there would block the way to getting it. With strategy "verified", "blind" needs a
// model and "calibration" does not; with "field", neither does.
bool needs_model(const StartState& state) { return state.strategy == "verified" && !is_labelled_mode(state.mode); }

// Also true when no model is needed, so it can hold while guided_model_ready is false.
bool model_ready(const StartState& state) { return !needs_model(state) || state.guided_model_ready; }

// The mode picks the first sentence and the strategy picks the second, independently. Each second
// part begins with a space because the two are simply joined.
QString ready_camera_text(const StartState& state) {
    const QString first = state.mode == "blind"
                              ? "Privately choose a supported word; do not enter it before prediction."
                              : "The controller assigns a target for this study. Camera responses will be measured "
                                "during timed probes.";
    const QString second = state.strategy == "field"
                               ? " This search needs no prior calibration: it compares each candidate's predicted "
                                 "pattern against this session's own responses, and reports nothing unless every check "
                                 "passes. Biological accuracy remains unproven."
                               : " A trained participant model is needed for usable inference; biological accuracy "
                                 "remains unproven.";
    return first + second;
}

}  // namespace

// The first matching branch wins, so the order ranks the obstacles: with source "camera", no
// usable signal and a missing model, the user is told about the camera first. Simulation comes
// before both and ignores them.
Notice experiment_notice(const StartState& state) {
    Notice notice;
    if (state.source == "simulation") {
        notice = {"SYNTHETIC DEMO · Your word is not being measured",
                  "The computer chooses a target and generates artificial responses. No webcam or participant input is "
                  "used. This demonstrates the search algorithm; its answer is not a prediction about you.",
                  "Run synthetic demo"};
    } else if (state.source == "camera" && !state.camera_ready) {
        notice = {"Camera experiment unavailable · No usable live signal",
                  "A live camera feed, consent and usable face tracking are required. A listed virtual camera alone is "
                  "not a live feed. Open Camera & signal to set up a camera. No prediction will run without usable "
                  "tracking.",
                  "Camera required"};
    } else if (state.source == "camera" && !model_ready(state)) {
        notice = {"Personal calibration required",
                  "Collect separate known-target calibration sessions, then train your personal model. Tavrin must "
                  "validate a recognition response before it can search for your private word.",
                  "Calibrate personal model first"};
    } else if (state.source == "camera") {
        notice = {"LIVE CAMERA · Ready for an experimental session", ready_camera_text(state), "Start camera session"};
    } else {
        notice = {
            "Choose a signal source before starting",
            "Camera experiments need a live feed. Without a webcam, you can explicitly choose the synthetic demo, "
            "which creates its own target and artificial responses.",
            "Choose a signal source"};
    }
    // Worked out apart from the branches above because a running session disables the button
    // without changing the text: a ready camera still reads "Start camera session" but cannot be
    // pressed.
    notice.start_enabled =
        !state.session_active &&
        (state.source == "simulation" || (state.source == "camera" && state.camera_ready && model_ready(state)));
    return notice;
}

// Does not look at session_active; a caller that must not start a second session has to check that
// itself.
std::optional<QString> start_refusal(const StartState& state) {
    if (state.source.empty()) return QString("Select a signal source first. No session has started.");
    if (state.source == "camera") {
        if (!state.camera_ready) return QString("No usable camera signal. No session or prediction was created.");
        if (!model_ready(state)) {
            return QString("A validated personal recognition model is required. Start with Personal calibration.");
        }
    }
    // Simulation ends up here without any camera or model check.
    return std::nullopt;
}

}  // namespace tavrin::ui
