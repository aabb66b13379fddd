/*
 * Picks the protocol to begin with and repairs the stored settings on the way. A protocol that
 * cannot be parsed is moved to its own file, and one saved under another workflow version is
 * replaced by the default. Both repairs save the configuration, so a later call finds valid,
 * current settings.
 */
#include "ui/session/window_protocol.hpp"

#include "config/app_config.hpp"
#include "config/log.hpp"
#include "config/preferences.hpp"
#include "core/files.hpp"

namespace tavrin::ui {

namespace {

constexpr int kGuidedWorkflowVersion = 2;

// A missing or non-numeric version counts as outdated; comparing as double accepts both 2 and 2.0.
bool is_current_workflow(const Json& settings) {
    const auto it = settings.find("guided_workflow_version");
    return it != settings.end() && it->is_number() && it->get<double>() == kGuidedWorkflowVersion;
}

// Keeps the stored protocol in a file of its own, then stores the default protocol in its place.
std::string set_stored_protocol_aside(AppConfig& config, const std::string& reason) {
    const std::filesystem::path kept = set_aside_path(config.data_dir / "settings", "protocol.set-aside");
    // Written before the setting is overwritten, so a failed write throws while the stored
    // protocol is still in place.
    write_file_atomic(kept, dump_indented(config.settings["protocol"]) + "\n");
    config.settings["protocol"] = Protocol().to_dict();
    config.save();
    Logger().warning("The saved protocol was not valid (" + reason + ") and was kept as " + kept.string());
    return "The saved protocol in settings/preferences.json was not valid (" + reason +
           ") and was set aside; the default protocol is in use.";
}

}  // namespace

Protocol stored_protocol(const AppConfig& config) {
    const auto it = config.settings.find("protocol");
    return it == config.settings.end() ? Protocol() : Protocol::from_dict(*it);
}

WindowProtocol window_protocol(AppConfig& config) {
    WindowProtocol chosen;
    try {
        chosen.protocol = stored_protocol(config);
    } catch (const std::exception& error) {
        chosen.notice = set_stored_protocol_aside(config, error.what());
        chosen.protocol = Protocol();
    }
    if (is_current_workflow(config.settings)) return chosen;
    const auto stored = config.settings.find("protocol");
    // Null records that nothing was stored. If the protocol was just set aside, this is already
    // the default, and the rejected one is only in its file.
    Json previous = stored == config.settings.end() ? Json(nullptr) : *stored;
    config.settings["previous_protocol"] = std::move(previous);
    chosen.protocol = Protocol();
    // Saved together with the new protocol, so the next call returns early and previous_protocol
    // is not overwritten.
    config.settings["guided_workflow_version"] = kGuidedWorkflowVersion;
    config.settings["protocol"] = chosen.protocol.to_dict();
    config.save();
    return chosen;
}

}  // namespace tavrin::ui
