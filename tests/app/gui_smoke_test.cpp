// The interface self-test of the real tavrin executable in a real X server (Xvfb).
#include "config/app_config.hpp"
#include "config/data_directory.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "support/tavrin_process.hpp"
#include "support/temp_dir.hpp"

#include <QImage>
#include <QLockFile>

#include <gtest/gtest.h>

using namespace tavrin;
namespace fs = std::filesystem;

namespace {

// Fills the process description by position, so the order of its members matters here. The home
// directory comes from the caller, which keeps the run away from the real user's settings.
tavrin::testing::TavrinExit run_under_xvfb(const QStringList& arguments, const fs::path& home) {
    return tavrin::testing::run_tavrin(arguments, {tavrin::testing::Display::Xvfb, {}, home, 120000});
}

QString arg(const fs::path& path) { return QString::fromStdString(path.string()); }

// The fatal check leaves only this helper, so check_passed goes on to the remaining screenshots
// when one cannot be loaded. Dividing by the pixel ratio compares logical sizes: 2880 x 1800
// pixels at ratio 2 pass as 1440 x 900.
void expect_screenshot(const fs::path& path) {
    QImage image;
    ASSERT_TRUE(image.load(arg(path))) << path;
    EXPECT_EQ(image.size() / image.devicePixelRatio(), QSize(1440, 900)) << path;
}

// Checks one passing result and its five screenshots; the PNGs stay in the build folder.
void check_passed(const fs::path& result_path, const char* theme, const char* background) {
    const Json result = Json::parse(read_file(result_path));
    ASSERT_EQ(result["status"], "passed") << result.dump(2);
    EXPECT_EQ(result["version"], "0.4.1");
    EXPECT_EQ(result["verification"], "explicit-runtime-checks");
    EXPECT_EQ(result["visible"], true);
    EXPECT_EQ(result["pages"], 9);
    EXPECT_EQ(result["vocabulary"], 20000);
    EXPECT_EQ(result["size"], Json::array({1440, 900}));
    EXPECT_TRUE(result["signal_source_default"].is_null());
    EXPECT_EQ(result["start_requires_source"], true);
    EXPECT_EQ(result["theme"], theme);
    EXPECT_EQ(result["rendered_background"], background);
    EXPECT_EQ(result["stimulus_background"], "#F3E9E5");
    EXPECT_EQ(result["strategy_selected"], "field");
    // Arrays compare element by element, so the order of the strategies is checked along with
    // their names. Adding or moving one means changing this list.
    EXPECT_EQ(result["strategy_options"], Json::array({"field", "verified", "adaptive", "random", "letter", "semantic",
                                                       "information_gain", "finalist"}));
    EXPECT_EQ(result["calibration_required"], false);
    EXPECT_FALSE(result.contains("error"));
    // File names are built from the result's own name: gui.json leads to gui.png and
    // gui-camera.png, gui-dark.json to gui-dark.png and gui-dark-camera.png. This is why two runs
    // can share one folder without overwriting each other's images.
    const std::string stem = result_path.stem().string();
    expect_screenshot(result_path.parent_path() / (stem + ".png"));
    for (const char* page : {"experiments", "camera", "atlas", "settings"}) {
        expect_screenshot(result_path.parent_path() / (stem + "-" + page + ".png"));
    }
}

}  // namespace

// Runs the window twice with separate data directories, first with untouched preferences and then
// with a stored theme. The first run therefore also shows that Dawn Pink is the default.
TEST(GuiSmokeTest, RealWindowPassesInDawnPinkAndDark) {
    TempDir dir;
    const fs::path out = TAVRIN_GUI_SMOKE_DIR;
    fs::create_directories(out);

    const fs::path data = dir / "data";
    const tavrin::testing::TavrinExit dawn = run_under_xvfb({"--data-dir", arg(data), "--gui-smoke", arg(out / "gui.json")}, dir.path());
    EXPECT_EQ(dawn.status, 0) << dawn.err;
    check_passed(out / "gui.json", "Dawn Pink", "#F3E9E5");
    // The welcome was suppressed in memory only: the next real start still shows it.
    EXPECT_EQ(Json::parse(read_file(data / "settings" / "preferences.json"))["onboarded"], false);

    // The Dark palette is written in lower case; the rendered colour still matches it.
    const fs::path dark_data = dir / "dark";
    {
        // The theme reaches the other process only through the saved preferences, so save() has to
        // come before the run. The block ends the life of this AppConfig before the executable
        // opens the same directory.
        AppConfig config(dark_data);
        config.settings["theme"] = "Dark";
        config.save();
    }
    const tavrin::testing::TavrinExit dark =
        run_under_xvfb({"--data-dir", arg(dark_data), "--gui-smoke", arg(out / "gui-dark.json")}, dir.path());
    EXPECT_EQ(dark.status, 0) << dark.err;
    check_passed(out / "gui-dark.json", "Dark", "#0C121A");
}

// The test process holds the lock that the executable needs, so the run has to end with status 1
// and write its reason to the result file. The file is compared as raw text, which also fixes the
// key order and the newline at the end.
TEST(GuiSmokeTest, HeldLockGivesTheFailureDocument) {
    TempDir dir;
    const fs::path data = dir / "data";
    adopt_data_directory(data);
    fs::create_directories(data / "settings");
    // QLockFile releases its lock when it is destroyed, so this object must live until the run is
    // over. tryLock(0) does not wait: a lock that cannot be had at once fails the test.
    QLockFile held(arg(data / "settings" / "application.lock"));
    ASSERT_TRUE(held.tryLock(0));
    const tavrin::testing::TavrinExit run = run_under_xvfb({"--data-dir", arg(data), "--gui-smoke", arg(dir / "gui.json")}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(
        read_file(dir / "gui.json"),
        R"({"status":"failed","error":"Another Tavrin window is already using this data directory. Close it or select a different --data-dir."})"
        "\n");
}

// Qt by itself aborts the process when it cannot start a display platform. Status 1, and a
// standard error holding exactly one sentence, show that the program ended in its own way first.
// The result file must carry the same sentence, without the newline.
TEST(GuiSmokeTest, NoDisplayEndsWithOneSentenceAndNoAbort) {
    TempDir dir;
    const tavrin::testing::TavrinExit run = tavrin::testing::run_tavrin(
        {"--data-dir", arg(dir / "data"), "--gui-smoke", arg(dir / "gui.json")},
        {tavrin::testing::Display::None, {}, dir.path(), 60000});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Tavrin could not open a window: no usable graphical display was found.\n");
    EXPECT_EQ(Json::parse(read_file(dir / "gui.json")),
              Json({{"status", "failed"},
                    {"error", "Tavrin could not open a window: no usable graphical display was found."}}));
}
