#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tavrin::ui {

// The participant's active model directory named by models/{participant}/active.json, or none
// when the file is missing, unreadable, or its model_id is not 32 lower-case hex digits. The
// directory's existence is not checked.
std::optional<std::filesystem::path> active_model(const std::filesystem::path& data_dir,
                                                  const std::string& participant);

// True when the active model's manifest lists this protocol version and its recognition channel
// is "eligible_experimental"; an unreadable manifest counts as not ready.
bool guided_model_ready(const std::filesystem::path& data_dir, const std::string& participant,
                        const std::string& protocol_version);

}  // namespace tavrin::ui
