#pragma once

#include "core/json.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// The preferences object in a file; a missing, unreadable, oversized or malformed file, or one
// whose top level is not an object, gives empty preferences without a report.
Json load_preferences(const std::filesystem::path& path);

// The same for the file's text.
Json parse_preferences(std::string_view text);

// The preferences object of an existing file, or none when the file cannot be read, is
// oversized or malformed, or its top level is not an object.
std::optional<Json> parse_preferences_file(const std::filesystem::path& path);

// A free name for a set-aside file in `folder`: {stem}-{UTC}.json (YYYYMMDDTHHMMSSZ, with a
// counter when taken).
std::filesystem::path set_aside_path(const std::filesystem::path& folder, const std::string& stem);

// Renames an unusable preferences file to preferences.unreadable-{UTC}.json beside it
// (YYYYMMDDTHHMMSSZ, with a counter when taken) and returns the new path.
std::filesystem::path keep_unreadable_preferences(const std::filesystem::path& path);

// The one-way migrations, in order. `save` is called where a migration's marker must persist.
void migrate_preferences(Json& settings, const std::function<void()>& save);

// Two-space JSON with every non-ASCII character escaped, so the file is plain ASCII.
std::string serialize_preferences(const Json& settings);

}  // namespace tavrin
