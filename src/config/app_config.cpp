/*
 * Settles where the data lives and loads the preferences from there. The constructor has the
 * folder adopted before it creates the tree or touches the preferences, so a refused folder throws
 * before those folders are made. Migration then edits `settings` in place and writes it back
 * through save().
 */
#include "config/app_config.hpp"

#include "config/brand.hpp"
#include "config/data_directory.hpp"
#include "config/preferences.hpp"
#include "core/files.hpp"

#include <cstdlib>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

fs::path absolute_resolved(const fs::path& path) { return fs::weakly_canonical(fs::absolute(path)); }

const char* non_empty_env(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

}  // namespace

// A variable set to an empty string counts as unset. With none of the three set, the folder lands
// under the current directory.
fs::path default_data_dir() {
    if (const char* configured = non_empty_env("TAVRIN_DATA_DIR")) return absolute_resolved(configured);
    if (const char* local = non_empty_env("LOCALAPPDATA")) return absolute_resolved(fs::path(local) / BRAND.name);
    const char* home = non_empty_env("HOME");
    return absolute_resolved(fs::path(home ? home : ".") / BRAND.name);
}

AppConfig::AppConfig(std::optional<fs::path> requested) {
    data_dir = requested ? absolute_resolved(*requested) : default_data_dir();
    adopt_data_directory(data_dir);
    for (const char* folder : DATA_FOLDERS) create_private_directories(data_dir / folder);
    std::error_code missing;
    if (fs::exists(preferences_path(), missing)) {
        if (auto loaded = parse_preferences_file(preferences_path())) {
            settings = std::move(*loaded);
        } else {
            // Must precede the migration, whose save writes to this same path; `settings` stays an
            // empty object.
            unreadable_preferences = keep_unreadable_preferences(preferences_path());
        }
    }
    migrate_preferences(settings, [this] { save(); });
}

void AppConfig::save() const {
    write_file_atomic(preferences_path(), serialize_preferences(settings), data_dir / "settings" / "preferences.tmp");
}

}  // namespace tavrin
