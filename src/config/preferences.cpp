/*
 * Reads the preferences as a JSON object, brings older content up to date and turns it back into
 * text. Reading reduces unusable input to "none", which callers either replace with an empty
 * object or use as the signal to set the file aside. The migrations edit one shared object in
 * sequence, each guarded by a version marker stored in that object, so a finished step is skipped
 * on the next load. The appearance step and the defaults do not save by themselves; their changes
 * reach the disk with a later save.
 */
#include "config/preferences.hpp"

#include "config/appearance.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/numbers.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <string>

namespace tavrin {

namespace {

// A preferences file is a few kilobytes; anything far larger is not ours.
constexpr std::uint64_t kMaxPreferencesBytes = 16u << 20;

Json value_or_null(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? Json(nullptr) : *it;
}

// A marker read as a whole number; missing, null or unreadable values count as 0.
long long whole_number(const Json& settings, const char* key) {
    const auto it = settings.find(key);
    if (it == settings.end() || it->is_null()) return 0;
    if (it->is_number_integer()) return it->get<long long>();
    if (it->is_number_float()) {
        const double value = it->get<double>();
        // Converting a NaN or an infinity to an integer is undefined, so it is filtered out before
        // the cast. The bounds below lie just inside the 64-bit range; 2.9 becomes 2.
        if (!std::isfinite(value)) return 0;
        // Truncated toward zero like any whole number, and held inside the integer range.
        return static_cast<long long>(std::clamp(value, -9.0e18, 9.0e18));
    }
    if (it->is_boolean()) return it->get<bool>() ? 1 : 0;
    if (it->is_string()) {
        const std::string text = it->get<std::string>();
        const auto first = text.find_first_not_of(" \t\n\r");
        const auto last = text.find_last_not_of(" \t\n\r");
        if (first == std::string::npos) return 0;
        // Surrounding blanks are cut off first: for "  3\n" both `first` and `last` are 2, so the
        // one character "3" is parsed.
        return parse_integer(std::string_view(text).substr(first, last - first + 1)).value_or(0);
    }
    return 0;
}

// Stricter than whole_number: 1 and 1.0 match, while true and "1" do not.
bool is_exactly_one(const Json& value) {
    return (value.is_number_integer() && value.get<long long>() == 1) ||
           (value.is_number_float() && value.get<double>() == 1.0);
}

void migrate_appearance(Json& settings) {
    const auto version = settings.find("appearance_version");
    // Once the marker matches, a theme the user picked later is left alone; otherwise the stored
    // theme is overwritten.
    if (version != settings.end() && version->is_string() && version->get<std::string>() == APPEARANCE_VERSION) return;
    settings["theme"] = DEFAULT_THEME;
    settings["appearance_version"] = APPEARANCE_VERSION;
    auto protocol = settings.find("protocol");
    if (protocol != settings.end() && protocol->is_object()) {
        Json previous = Json::object();
        previous["background"] = value_or_null(*protocol, "background");
        previous["foreground"] = value_or_null(*protocol, "foreground");
        previous["version"] = value_or_null(*protocol, "version");
        settings["previous_display"] = std::move(previous);
        // Looked up again rather than through `protocol`, since adding a key above can invalidate
        // iterators, depending on the container behind Json.
        Json& stored = settings["protocol"];
        stored["background"] = DAWN_PINK;
        stored["foreground"] = DAWN_TEXT;
        stored["version"] = "2.0.1";
    }
}

// Fills in absent keys only; a key that is present with null keeps its null.
void apply_defaults(Json& settings) {
    if (!settings.contains("theme")) settings["theme"] = DEFAULT_THEME;
    if (!settings.contains("onboarded")) settings["onboarded"] = false;
    if (!settings.contains("retain_video")) settings["retain_video"] = false;
}

void migrate_instruction_pacing(Json& settings, const std::function<void()>& save) {
    if (is_exactly_one(value_or_null(settings, "instruction_pacing_version"))) return;
    if (settings.contains("protocol") && settings["protocol"].is_object()) {
        settings["previous_instruction_protocol"] = settings["protocol"];
        Json& protocol = settings["protocol"];
        protocol["version"] = "2.1.0";
        protocol["instruction_mode"] = "self_paced";
        protocol["instruction_min_ms"] = 3000;
        protocol["instruction_words_per_minute"] = 180;
    }
    // Set before saving so that the marker is in the written file. Without it the next load would
    // run this step again and replace the kept copy with the already rewritten protocol.
    settings["instruction_pacing_version"] = 1;
    save();
}

// Moves a stored "verified" protocol to the calibration-free field search.
void replace_verified_protocol(Json& settings) {
    const auto protocol = settings.find("protocol");
    if (protocol == settings.end() || !protocol->is_object()) return;
    const auto strategy = protocol->find("strategy");
    if (strategy == protocol->end() || *strategy != "verified") return;
    // The first copy wins: a later pass that meets "verified" again does not overwrite it.
    if (!settings.contains("previous_verified_protocol")) settings["previous_verified_protocol"] = *protocol;
    Json& stored = settings["protocol"];
    stored["strategy"] = "field";
    stored["version"] = "2.3.0";
    stored["name"] = "field_word_search";
    stored["max_probes"] = 160;
    stored["response_ms"] = 2200;
    stored["repetitions"] = 3;
}

// With a stored marker of 0, the calls for 2 and 3 both run and save, but the second normally
// finds "field" and changes just the marker. With 2 stored, only the call for 3 runs; with 3,
// neither does.
void migrate_calibration_free(Json& settings, long long target, const std::function<void()>& save) {
    if (whole_number(settings, "calibration_free_version") >= target) return;
    replace_verified_protocol(settings);
    settings["calibration_free_version"] = target;
    save();
}

}  // namespace

namespace {

std::optional<Json> preferences_object(std::string_view text) {
    try {
        Json loaded = parse_json(std::string(text));
        if (loaded.is_object()) return loaded;
    } catch (const Error&) {
    }
    return std::nullopt;
}

}  // namespace

Json parse_preferences(std::string_view text) { return preferences_object(text).value_or(Json::object()); }

// Keeps an unusable file apart from a valid empty object: "{}" comes back as a value, so the
// caller does not set it aside.
std::optional<Json> parse_preferences_file(const std::filesystem::path& path) {
    try {
        return preferences_object(read_file(path, kMaxPreferencesBytes));
    } catch (const Error&) {
        return std::nullopt;
    }
}

Json load_preferences(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error)) return Json::object();
    return parse_preferences_file(path).value_or(Json::object());
}

std::filesystem::path set_aside_path(const std::filesystem::path& folder, const std::string& stem) {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    std::filesystem::path kept = folder / (stem + "-" + stamp + ".json");
    // Links are not followed, so a dangling link also counts as a taken name. The first clash
    // within a second gets "-2", the next "-3".
    for (int counter = 2; std::filesystem::exists(std::filesystem::symlink_status(kept)); ++counter) {
        kept = folder / (stem + "-" + stamp + "-" + std::to_string(counter) + ".json");
    }
    return kept;
}

std::filesystem::path keep_unreadable_preferences(const std::filesystem::path& path) {
    const std::filesystem::path kept = set_aside_path(path.parent_path(), "preferences.unreadable");
    // This overload throws on failure, which stops the caller before a save could replace the
    // original.
    std::filesystem::rename(path, kept);
    return kept;
}

// Order matters because the steps share `protocol`: a "verified" one without markers goes from
// version 2.0.1 to 2.1.0 to 2.3.0, and the copy kept by the pacing step already has the new
// colours.
void migrate_preferences(Json& settings, const std::function<void()>& save) {
    migrate_appearance(settings);
    apply_defaults(settings);
    migrate_instruction_pacing(settings, save);
    migrate_calibration_free(settings, 2, save);
    // The same rewrite again: a user who went back to "verified" after version 2 moves once more.
    migrate_calibration_free(settings, 3, save);
}

std::string serialize_preferences(const Json& settings) { return settings.dump(2, ' ', true); }

}  // namespace tavrin
