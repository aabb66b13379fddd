#include "ui/session/window_protocol.hpp"

#include "config/app_config.hpp"

namespace tavrin::ui {

namespace {

constexpr int kGuidedWorkflowVersion = 2;

bool is_current_workflow(const Json& settings) {
    const auto it = settings.find("guided_workflow_version");
    return it != settings.end() && it->is_number() && it->get<double>() == kGuidedWorkflowVersion;
}

}  // namespace

Protocol stored_protocol(const AppConfig& config) {
    const auto it = config.settings.find("protocol");
    return it == config.settings.end() ? Protocol() : Protocol::from_dict(*it);
}

Protocol window_protocol(AppConfig& config) {
    Protocol protocol = stored_protocol(config);
    if (is_current_workflow(config.settings)) return protocol;
    const auto stored = config.settings.find("protocol");
    Json previous = stored == config.settings.end() ? Json(nullptr) : *stored;
    config.settings["previous_protocol"] = std::move(previous);
    protocol = Protocol();
    config.settings["guided_workflow_version"] = kGuidedWorkflowVersion;
    config.settings["protocol"] = protocol.to_dict();
    config.save();
    return protocol;
}

}  // namespace tavrin::ui
