#pragma once

#include "core/json.hpp"

#include <array>
#include <filesystem>
#include <optional>

namespace tavrin {

// The eight folders of a data directory.
inline constexpr std::array<const char*, 8> DATA_FOLDERS{"database", "participants", "models", "sessions",
                                                         "exports",  "logs",         "cache",  "settings"};

// TAVRIN_DATA_DIR, else "Tavrin" under LOCALAPPDATA or the home directory; absolute, links resolved.
std::filesystem::path default_data_dir();

// Where the data lives and the user's preferences, loaded and migrated at construction.
class AppConfig {
public:
    // Creates the folder tree, reads and migrates the preferences and saves them where a migration
    // asks. A preferences file that exists but cannot be used is renamed aside first, so the
    // defaults never overwrite it. File-system failures propagate to the caller.
    explicit AppConfig(std::optional<std::filesystem::path> data_dir = std::nullopt);

    // Writes `settings` as two-space, ASCII-escaped JSON by atomic replacement.
    void save() const;

    std::filesystem::path preferences_path() const { return data_dir / "settings" / "preferences.json"; }
    std::filesystem::path logs_dir() const { return data_dir / "logs"; }

    std::filesystem::path data_dir;
    Json settings = Json::object();
    // Where an unreadable preferences file was kept before the first save replaced it, if one was.
    std::optional<std::filesystem::path> unreadable_preferences;
};

}  // namespace tavrin
