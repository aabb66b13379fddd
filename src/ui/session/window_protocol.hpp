#pragma once

#include "experiments/protocol.hpp"

namespace tavrin {
class AppConfig;
}

namespace tavrin::ui {

// The protocol the main window starts with: the stored preference (or the default protocol),
// validated first, so a stored protocol that breaks a rule stops the start with its message
// and leaves the preferences untouched. Then the guided-workflow migration: when
// guided_workflow_version is not 2 the stored protocol is kept as previous_protocol and the
// default protocol replaces it, and the preferences are saved.
Protocol window_protocol(AppConfig& config);

// The protocol stored in the preferences, or the default protocol when none is stored.
Protocol stored_protocol(const AppConfig& config);

}  // namespace tavrin::ui
