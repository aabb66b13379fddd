// Preferences files: load, migrate and save as start-up does. Any bytes give an object (empty when
// unreadable); after migration it holds the first-start keys and saves as plain ASCII that reads
// back to the same object.
#include "config/preferences.hpp"
#include "core/json.hpp"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tavrin::Json settings = tavrin::parse_preferences(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!settings.is_object()) std::abort();
    tavrin::migrate_preferences(settings, [&] { (void)tavrin::serialize_preferences(settings); });
    for (const char* key : {"theme", "appearance_version", "instruction_pacing_version", "calibration_free_version"}) {
        if (!settings.contains(key)) std::abort();
    }
    const std::string saved = tavrin::serialize_preferences(settings);
    for (const char c : saved) {
        if (static_cast<unsigned char>(c) >= 0x80) std::abort();
    }
    if (tavrin::parse_preferences(saved) != settings) std::abort();
    return 0;
}
