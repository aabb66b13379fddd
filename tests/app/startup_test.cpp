// Runs the real tavrin executable on temporary data directories.
#include "config/data_directory.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "support/tavrin_process.hpp"
#include "support/temp_dir.hpp"

#include <QLockFile>
#include <QStringList>
#include <QSysInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

using namespace tavrin;
namespace fs = std::filesystem;

namespace {

// Offscreen, started in and with HOME at `dir`.
tavrin::testing::TavrinExit run_tavrin(const QStringList& arguments, const fs::path& dir) {
    return tavrin::testing::run_tavrin(arguments, {tavrin::testing::Display::Offscreen, dir, dir, 60000});
}

}  // namespace

TEST(StartupProcessTest, HelpAndUsageErrors) {
    TempDir dir;
    const tavrin::testing::TavrinExit help = run_tavrin({"--help"}, dir.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Tavrin local research platform"), std::string::npos);

    const std::vector<std::pair<QStringList, std::string>> cases{
        {{"--camera-check-seconds", "4.9"}, "error: Camera check duration must be between 5 and 600 seconds"},
        {{"--camera-check-seconds", "nan"}, "error: Camera check duration must be between 5 and 600 seconds"},
        {{"--live-camera-smoke", "r.json", "--camera-name", "Cam"},
         "error: Live camera checks require --consent-camera and an explicit --camera-name"},
        {{"--no-such-option"}, "error: unrecognized arguments: --no-such-option"},
    };
    for (const auto& [arguments, message] : cases) {
        const tavrin::testing::TavrinExit run = run_tavrin(arguments, dir.path());
        EXPECT_EQ(run.status, 2) << message;
        EXPECT_EQ(run.err.rfind("usage: tavrin", 0), 0u) << run.err;
        EXPECT_NE(run.err.find("tavrin: " + message), std::string::npos) << run.err;
    }
    // Usage errors come before anything touches the disk.
    EXPECT_FALSE(fs::exists(dir / "Tavrin"));
}

TEST(StartupProcessTest, RelativeDataDirGetsTreeAndFirstStartPreferences) {
    TempDir dir;
    // A mode that opens no window, so the preferences are the configuration's own.
    run_tavrin({"--data-dir", "some/relative/dir", "--camera-diagnostic", "diagnostic.json"}, dir.path());
    const fs::path data = dir / "some" / "relative" / "dir";
    for (const char* folder : {"database", "participants", "models", "sessions", "exports", "logs", "cache", "settings"}) {
        EXPECT_TRUE(fs::is_directory(data / folder)) << folder;
    }
    const Json preferences = Json::parse(read_file(data / "settings" / "preferences.json"));
    EXPECT_EQ(preferences.dump(),
              R"({"theme":"Dawn Pink","appearance_version":"dawn-pink-1","onboarded":false,"retain_video":false,"instruction_pacing_version":1,"calibration_free_version":3})");
    EXPECT_TRUE(fs::exists(data / "logs" / "application.jsonl"));
}

TEST(StartupProcessTest, LiveLockRefusesAndStaleLockIsTakenOver) {
    TempDir dir;
    const fs::path data = dir / "data";
    adopt_data_directory(data);
    fs::create_directories(data / "settings");
    const std::string lock_message =
        "Another Tavrin window is already using this data directory. Close it or select a different --data-dir.";
    {
        QLockFile held(QString::fromStdString((data / "settings" / "application.lock").string()));
        ASSERT_TRUE(held.tryLock(0));
        const tavrin::testing::TavrinExit run = run_tavrin({"--data-dir", QString::fromStdString(data.string()), "--gui-smoke",
                                    QString::fromStdString((dir / "gui.json").string())}, dir.path());
        EXPECT_EQ(run.status, 1);
        const Json document = Json::parse(read_file(dir / "gui.json"));
        EXPECT_EQ(document.dump(), Json({{"status", "failed"}, {"error", lock_message}}).dump());
        // Another data directory proceeds past the lock.
        const tavrin::testing::TavrinExit other = run_tavrin({"--data-dir", QString::fromStdString((dir / "other").string()), "--gui-smoke",
                                      QString::fromStdString((dir / "other.json").string())}, dir.path());
        EXPECT_EQ(Json::parse(read_file(dir / "other.json")).value("error", "").find("Another Tavrin"), std::string::npos);
    }
    // A lock left by a process that no longer runs.
    write_file_atomic(data / "settings" / "application.lock", "999999999\ntavrin\n" + QSysInfo::machineHostName().toStdString() + "\n");
    run_tavrin({"--data-dir", QString::fromStdString(data.string()), "--gui-smoke",
                QString::fromStdString((dir / "stale.json").string())}, dir.path());
    EXPECT_EQ(Json::parse(read_file(dir / "stale.json")).value("error", "").find("Another Tavrin"), std::string::npos);
}

#include "storage/research_store.hpp"

TEST(StartupProcessTest, InterruptedSessionsAreRecoveredBeforeAnythingElse) {
    TempDir dir;
    const fs::path data = dir / "data";
    std::string session;
    {
        ResearchStore store(data);
        const std::string participant = store.create_participant();
        session = store.create_session(participant, "evaluation", true);
    }
    run_tavrin({"--data-dir", QString::fromStdString(data.string()), "--gui-smoke",
                QString::fromStdString((dir / "gui.json").string())}, dir.path());
    EXPECT_EQ(ResearchStore(data).session(session)["status"], "interrupted");
}

TEST(StartupProcessTest, InitialisationFailureIsLoggedAndReported) {
    TempDir dir;
    const fs::path data = dir / "data";
    // A folder where the database file belongs: the store cannot open.
    fs::create_directories(data / "database" / "tavrin.sqlite");
    const tavrin::testing::TavrinExit run = run_tavrin({"--data-dir", QString::fromStdString(data.string()), "--gui-smoke",
                                          QString::fromStdString((dir / "gui.json").string())}, dir.path());
    EXPECT_EQ(run.status, 1);
    const Json document = Json::parse(read_file(dir / "gui.json"));
    EXPECT_EQ(document["status"], "failed");
    EXPECT_FALSE(document["error"].get<std::string>().empty());
    bool logged = false;
    std::istringstream log(read_file(data / "logs" / "application.jsonl"));
    for (std::string line; std::getline(log, line);) {
        const Json record = Json::parse(line);
        logged |= record["message"] == "Application initialization failed" && record.contains("exception");
    }
    EXPECT_TRUE(logged);
}

TEST(StartupProcessTest, ASecondInstanceWritesNothingIntoTheDataDirectory) {
    TempDir dir;
    const fs::path data = dir / "data";
    adopt_data_directory(data);
    fs::create_directories(data / "settings");
    fs::create_directories(data / "logs");
    // Preferences that every migration would rewrite, and a log the first instance is writing.
    const std::string old_preferences = R"({"theme": "Dark"})";
    write_file_atomic(data / "settings" / "preferences.json", old_preferences);
    write_file_atomic(data / "logs" / "application.jsonl", "");
    QLockFile held(QString::fromStdString((data / "settings" / "application.lock").string()));
    ASSERT_TRUE(held.tryLock(0));
    const tavrin::testing::TavrinExit run = run_tavrin({"--data-dir", QString::fromStdString(data.string()), "--gui-smoke",
                                          QString::fromStdString((dir / "gui.json").string())}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(data / "settings" / "preferences.json"), old_preferences);
    EXPECT_EQ(read_file(data / "logs" / "application.jsonl"), "");
    EXPECT_FALSE(fs::exists(data / "database"));
}

TEST(StartupProcessTest, UnusableStartsEndWithOneSentenceNeverAnAbort) {
    TempDir dir;
    fs::create_directory_symlink(dir / "loop", dir / "loop");
    adopt_data_directory(dir / "broken-log");
    fs::create_directories(dir / "broken-log" / "logs" / "application.jsonl");  // a folder where the log belongs
    fs::create_directories(dir / "documents");
    write_file_atomic(dir / "documents" / "thesis.txt", "mine");
    const struct {
        QStringList arguments;
        std::string sentence;
    } cases[] = {
        {{"--data-dir", "loop/data"}, "tavrin: Tavrin cannot use the data directory loop/data: "},
        {{"--data-dir", "broken-log"}, "tavrin: Could not open the log file "},
        {{"--data-dir", "documents"}, "tavrin: The folder " + (fs::canonical(dir.path()) / "documents").string() + " is not empty"},
        {{"--data-dir", "fine", "--smoke-test", "missing/folder/result.json"}, "tavrin: Could not write "},
    };
    for (const auto& c : cases) {
        const tavrin::testing::TavrinExit run = run_tavrin(c.arguments, dir.path());
        EXPECT_EQ(run.status, 1) << c.sentence << "\n" << run.err;
        EXPECT_EQ(run.err.rfind(c.sentence, 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;  // one line
    }
    EXPECT_EQ(read_file(dir / "documents" / "thesis.txt"), "mine");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "documents"), fs::directory_iterator()), 1);
}
