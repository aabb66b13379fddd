#pragma once

#include "experiments/protocol.hpp"

#include <optional>
#include <string>

namespace tavrin {
class AppConfig;
}

namespace tavrin::ui {

struct WindowProtocol {
    Protocol protocol;
    // The sentence the window shows once when the stored protocol was set aside.
    std::optional<std::string> notice;
};

// The protocol the main window starts with: the stored preference (or the default protocol),
// validated first. A stored protocol that breaks a rule (or that a newer version wrote) is kept
// in a set-aside file in the settings folder and the default protocol takes its place, so one bad
// value cannot stop every start. Then the guided-workflow migration: when
// guided_workflow_version is not 2 the stored protocol is kept as previous_protocol and the
// default protocol replaces it, and the preferences are saved.
WindowProtocol window_protocol(AppConfig& config);

// The protocol stored in the preferences, or the default protocol when none is stored.
Protocol stored_protocol(const AppConfig& config);

}  // namespace tavrin::ui
