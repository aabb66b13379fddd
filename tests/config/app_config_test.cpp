/*
 * Drives AppConfig against preference files in temporary data directories and checks both the
 * settings it holds in memory and the JSON it leaves on disk. Tests that need a stored file plant
 * it through config_with, which then constructs an AppConfig over it, so loading, migrating and
 * saving back all happen in the constructor. Three markers in the file, appearance_version,
 * instruction_pacing_version and calibration_free_version, decide which migrations run. A test
 * isolates one migration by storing the other markers at their current values. The final test
 * covers resource_path instead.
 */
#include "config/app_config.hpp"
#include "config/data_directory.hpp"
#include "config/resources.hpp"
#include "core/files.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tavrin;
namespace fs = std::filesystem;

namespace {

// Goes to the disk with the plain parser rather than through AppConfig, so a setting that changed
// in memory but was not saved shows up as a difference.
Json read_preferences(const fs::path& data_dir) {
    return Json::parse(read_file(data_dir / "settings" / "preferences.json"));
}

// The folder has to be adopted while it is still absent. A non-empty folder without a marker is
// refused, so planting the preferences first would make the AppConfig constructor throw.
AppConfig config_with(const TempDir& dir, const std::string& preferences) {
    adopt_data_directory(dir / "data");
    fs::create_directories(dir / "data" / "settings");
    write_file_atomic(dir / "data" / "settings" / "preferences.json", preferences);
    return AppConfig(dir / "data");
}

// Each of the six fields differs from what the move to field search writes, so a field left behind
// is noticed: 60 probes become 160, 1500 ms become 2200 and 1 repetition becomes 3.
Json verified_protocol() {
    return Json{{"name", "verified_word_search"}, {"strategy", "verified"}, {"version", "2.2.0"},
                {"max_probes", 60},         {"response_ms", 1500},          {"repetitions", 1}};
}

}  // namespace

TEST(AppConfigTest, FirstStartCreatesTreeAndExactPreferences) {
    TempDir dir;
    const AppConfig config(dir / "data");
    for (const char* folder : DATA_FOLDERS) EXPECT_TRUE(fs::is_directory(dir / "data" / folder)) << folder;
    const Json expected = Json::parse(R"({"theme": "Dawn Pink", "appearance_version": "dawn-pink-1", "onboarded": false,
        "retain_video": false, "instruction_pacing_version": 1, "calibration_free_version": 3})");
    EXPECT_EQ(read_preferences(config.data_dir), expected);
    EXPECT_EQ(read_preferences(config.data_dir).dump(), expected.dump());  // key order too
    EXPECT_FALSE(fs::exists(dir / "data" / "settings" / "preferences.tmp"));
}

TEST(AppConfigTest, RelativeDataDirFromEnvironmentBecomesAbsolute) {
    TempDir dir;
    const fs::path previous = fs::current_path();
    // A relative TAVRIN_DATA_DIR is resolved against the working directory, so the test moves into
    // the temporary folder to keep the created tree inside it.
    fs::current_path(dir.path());
    ::setenv("TAVRIN_DATA_DIR", "relative/dir", 1);
    const AppConfig config;
    ::unsetenv("TAVRIN_DATA_DIR");
    // The variable and the working directory belong to the whole process, so both are put back
    // before the checks. Checking after the move also shows that data_dir was fixed during
    // construction and not on later use.
    fs::current_path(previous);
    EXPECT_TRUE(config.data_dir.is_absolute());
    // The working directory is reported with symbolic links resolved, so the expected path needs
    // canonical() in case the temporary folder is reached through a link.
    EXPECT_EQ(config.data_dir, fs::canonical(dir.path()) / "relative" / "dir");
    EXPECT_TRUE(fs::is_directory(config.data_dir / "settings"));
}

TEST(AppConfigTest, UnreadablePreferencesCountAsEmpty) {
    // 120 KB of brackets: nested 60,000 deep, which once overflowed the stack when saved.
    const std::string brackets = std::string(60000, '[') + std::string(60000, ']');
    const std::string deep_value = "{\"theme\": " + brackets + "}";
    // The inputs fail in different ways: text that does not parse (cut off, empty, invalid UTF-8),
    // valid JSON whose top level is not an object, and extreme nesting, both bare and as the value
    // of a known key.
    for (const std::string& bad :
         {std::string("[1, 2, 3]"), std::string("{\"theme\": \"Dark\", \"onboa"), std::string(), std::string("null"),
          std::string("\"text\""), std::string("\xff\xfe{}"), brackets, deep_value}) {
        TempDir dir;
        const AppConfig config = config_with(dir, bad);
        // Keeps a failure message readable, since two of the inputs are about 120 KB long.
        const std::string shown = bad.substr(0, 40);
        EXPECT_EQ(config.settings["theme"], "Dawn Pink") << shown;
        EXPECT_EQ(config.settings["calibration_free_version"], 3) << shown;
        EXPECT_FALSE(config.settings.contains("protocol")) << shown;
        EXPECT_TRUE(read_preferences(config.data_dir).is_object()) << shown;
        // The unusable file is kept aside, byte for byte, before the defaults were saved.
        ASSERT_TRUE(config.unreadable_preferences.has_value()) << shown;
        EXPECT_EQ(config.unreadable_preferences->parent_path(), config.data_dir / "settings");
        EXPECT_TRUE(config.unreadable_preferences->filename().string().starts_with("preferences.unreadable-")) << shown;
        EXPECT_EQ(read_file(*config.unreadable_preferences), bad);
    }
    TempDir dir;
    // A missing file and an empty object both count as usable, so nothing is set aside for them.
    EXPECT_FALSE(AppConfig(dir / "fresh").unreadable_preferences.has_value());
    EXPECT_FALSE(config_with(dir, "{}").unreadable_preferences.has_value());
}

TEST(AppConfigTest, AppearanceMigrationResetsThemeAndSavesDisplay) {
    TempDir dir;
    // No marker is stored, so the migrations all apply. The protocol has a background but no
    // foreground and no version, which the checks below rely on.
    Json stored{{"theme", "Dark"}, {"custom_key", {1, 2}}, {"protocol", {{"background", "#000000"}, {"strategy", "field"}}}};
    const AppConfig config = config_with(dir, stored.dump());
    EXPECT_EQ(config.settings["theme"], "Dawn Pink");
    EXPECT_EQ(config.settings["appearance_version"], "dawn-pink-1");
    // Display values that the stored protocol lacked are recorded as null, not left out.
    EXPECT_EQ(config.settings["previous_display"], (Json{{"background", "#000000"}, {"foreground", nullptr}, {"version", nullptr}}));
    EXPECT_EQ(config.settings["protocol"]["background"], "#F3E9E5");
    EXPECT_EQ(config.settings["protocol"]["foreground"], "#3F2C35");
    // The instruction-pacing migration ran afterwards and kept its own copy.
    EXPECT_EQ(config.settings["protocol"]["version"], "2.1.0");
    EXPECT_EQ(config.settings["protocol"]["instruction_mode"], "self_paced");
    // The stored protocol had no version, yet the copy taken by the pacing step says 2.0.1. That
    // value was therefore filled in before the step copied the protocol and moved it on to 2.1.0.
    EXPECT_EQ(config.settings["previous_instruction_protocol"]["version"], "2.0.1");
    EXPECT_EQ(config.settings["custom_key"], Json({1, 2}));
    EXPECT_EQ(read_preferences(config.data_dir)["custom_key"], Json({1, 2}));

    // A theme chosen after the migration survives later starts.
    TempDir again;
    // Only the appearance marker is current here, so the later migrations still run, and they must
    // leave the theme alone.
    const AppConfig kept = config_with(again, R"({"theme": "Dark", "appearance_version": "dawn-pink-1"})");
    EXPECT_EQ(kept.settings["theme"], "Dark");
}

TEST(AppConfigTest, VerifiedProtocolMovesToFieldSearch) {
    TempDir dir;
    Json stored{{"appearance_version", "dawn-pink-1"}, {"instruction_pacing_version", 1},
                {"calibration_free_version", 1}, {"protocol", verified_protocol()}};
    const AppConfig config = config_with(dir, stored.dump());
    const Json& protocol = config.settings["protocol"];
    EXPECT_EQ(protocol["strategy"], "field");
    EXPECT_EQ(protocol["name"], "field_word_search");
    EXPECT_EQ(protocol["version"], "2.3.0");
    EXPECT_EQ(protocol["max_probes"], 160);
    EXPECT_EQ(protocol["response_ms"], 2200);
    EXPECT_EQ(protocol["repetitions"], 3);
    // The replaced protocol is kept whole, so the user's earlier choice is not lost by the move.
    EXPECT_EQ(config.settings["previous_verified_protocol"], verified_protocol());
    EXPECT_EQ(config.settings["calibration_free_version"], 3);
    EXPECT_EQ(read_preferences(config.data_dir), config.settings);
}

TEST(AppConfigTest, CalibrationFreeMigrationEdgeCases) {
    {
        // Chosen "verified" again after version 2: moved once more, the first copy kept.
        TempDir dir;
        Json stored{{"appearance_version", "dawn-pink-1"}, {"instruction_pacing_version", 1},
                    {"calibration_free_version", 2}, {"protocol", verified_protocol()},
                    {"previous_verified_protocol", {{"name", "older"}}}};
        const AppConfig config = config_with(dir, stored.dump());
        EXPECT_EQ(config.settings["protocol"]["strategy"], "field");
        EXPECT_EQ(config.settings["previous_verified_protocol"], (Json{{"name", "older"}}));
    }
    {
        // Other strategies pass unchanged, markers still advance; null counts as 0.
        TempDir dir;
        const Json protocol{{"strategy", "adaptive"}, {"version", "2.1.0"}};
        Json stored{{"appearance_version", "dawn-pink-1"}, {"instruction_pacing_version", 1},
                    {"calibration_free_version", nullptr}, {"protocol", protocol}};
        const AppConfig config = config_with(dir, stored.dump());
        EXPECT_EQ(config.settings["protocol"], protocol);
        EXPECT_EQ(config.settings["calibration_free_version"], 3);
        // Nothing was replaced, so no copy may appear.
        EXPECT_FALSE(config.settings.contains("previous_verified_protocol"));
    }
    {
        // At version 3 a chosen "verified" stays.
        TempDir dir;
        Json stored{{"appearance_version", "dawn-pink-1"}, {"instruction_pacing_version", 1},
                    {"calibration_free_version", 3}, {"protocol", verified_protocol()}};
        EXPECT_EQ(config_with(dir, stored.dump()).settings["protocol"]["strategy"], "verified");
    }
}

TEST(AppConfigTest, SavedFileIsAsciiWithEscapes) {
    TempDir dir;
    AppConfig config(dir / "data");
    config.settings["camera_resolution"] = "640 \xc3\x97 480";
    config.save();
    const std::string text = read_file(config.preferences_path());
    EXPECT_NE(text.find("640 \\u00d7 480"), std::string::npos);
    // Where char is signed, a byte of 0x80 or above is negative and would pass the comparison
    // without the cast.
    for (const char c : text) EXPECT_LT(static_cast<unsigned char>(c), 0x80);
    EXPECT_EQ(text.substr(0, 4), "{\n  ");
}

TEST(ResourcesTest, ResourcePathJoinsTheSourceTreeRoot) {
    EXPECT_EQ(resource_path("protocols"), fs::path(TAVRIN_SOURCE_ROOT) / "protocols");
    EXPECT_EQ(resource_path("assets/vocabulary.json").filename(), "vocabulary.json");
}
