#pragma once

#include <QString>

#include <array>
#include <optional>
#include <string>

namespace tavrin::ui {

struct ExperimentMode {
    const char* item;
    const char* data;
    bool labelled;  // the worker labels every trial with the known target (its LABELLED_MODES)
};

// The experiment modes in selector order.
inline constexpr std::array<ExperimentMode, 6> EXPERIMENT_MODES{{
    {"Blind prediction", "blind", false},
    {"Calibration / training", "calibration", true},
    {"Controlled evaluation", "evaluation", false},
    {"Direct recognition study", "recognition", true},
    {"Letter-gradient study", "letter_gradient", true},
    {"Semantic-gradient study", "semantic_gradient", true},
}};

// What decides whether a session may start.
struct StartState {
    std::string source;  // "", "camera" or "simulation"
    std::string mode;    // data of the mode selector
    std::string strategy;
    bool camera_ready = false;        // usable for a full second
    bool guided_model_ready = false;  // validated personal model for this protocol
    bool session_active = false;
};

// The heading, notice and start button a state shows.
struct Notice {
    QString heading;
    QString text;
    QString caption;
    bool start_enabled = false;
};

Notice experiment_notice(const StartState& state);

// Why pressing start must not create anything, or none when the session may start.
std::optional<QString> start_refusal(const StartState& state);

}  // namespace tavrin::ui
