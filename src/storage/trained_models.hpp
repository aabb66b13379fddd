#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tavrin {

// What deleting a session removes from one participant's model registry.
struct TrainedModelCleanup {
    std::vector<std::filesystem::path> model_dirs;  // models whose trial ids name the session
    bool remove_active = false;                      // active.json names one of them

    // The paths to remove, active.json first: should removal stop half-way, no model whose
    // folder is gone is ever still named active.
    std::vector<std::filesystem::path> removal_order(const std::filesystem::path& participant_models_dir) const;
};

// Reads every manifest one level below `participant_models_dir`; unreadable or invalid manifests
// are skipped. An active.json that is not a readable JSON object names no model.
TrainedModelCleanup models_trained_on(const std::filesystem::path& participant_models_dir,
                                      const std::string& session_id);

}  // namespace tavrin
