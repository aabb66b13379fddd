// Runs the real tavrin executable on temporary data directories.
#include "app/data_dir_lock.hpp"
#include "app/quit_signals.hpp"
#include "config/data_directory.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "support/tavrin_process.hpp"
#include "support/temp_dir.hpp"

#include <QLockFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QSysInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tavrin;
namespace fs = std::filesystem;

namespace {

// Offscreen, started in and with HOME at `dir`.
tavrin::testing::TavrinExit run_tavrin(const QStringList& arguments, const fs::path& dir) {
    // A start that opens at most a window needs far less time than a self-test. Using `dir` as
    // HOME too keeps a default data directory, if one were chosen, inside the temporary folder.
    return tavrin::testing::run_tavrin(arguments, {tavrin::testing::Display::Offscreen, dir, dir, 60000});
}

}  // namespace

TEST(StartupProcessTest, HelpAndUsageErrors) {
    TempDir dir;
    const tavrin::testing::TavrinExit help = run_tavrin({"--help"}, dir.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Tavrin local research platform"), std::string::npos);

    // Each pair holds the arguments and the error they must give. 4.9 lies just under the lower
    // bound; nan compares false with both bounds, so a plain "less than 5 or more than 600" test
    // would let it through.
    const std::vector<std::pair<QStringList, std::string>> cases{
        {{"--camera-check-seconds", "4.9"}, "error: Camera check duration must be between 5 and 600 seconds"},
        {{"--camera-check-seconds", "nan"}, "error: Camera check duration must be between 5 and 600 seconds"},
        {{"--live-camera-smoke", "r.json", "--camera-name", "Cam"},
         "error: Live camera checks require --consent-camera and an explicit --camera-name"},
        {{"--no-such-option"}, "error: unrecognized arguments: --no-such-option"},
        // An unset variable in a script: never the default data directory.
        {{"--data-dir", "", "--smoke-test", "r.json"}, "error: argument --data-dir: the data directory path is empty"},
        {{"--data-dir=", "--smoke-test", "r.json"}, "error: argument --data-dir: the data directory path is empty"},
    };
    for (const auto& [arguments, message] : cases) {
        const tavrin::testing::TavrinExit run = run_tavrin(arguments, dir.path());
        EXPECT_EQ(run.status, 2) << message;
        // rfind with position 0 can only match at the very start, so this is a prefix test: the
        // usage text comes before the error.
        EXPECT_EQ(run.err.rfind("usage: tavrin", 0), 0u) << run.err;
        EXPECT_NE(run.err.find("tavrin: " + message), std::string::npos) << run.err;
    }
    // Usage errors come before anything touches the disk.
    EXPECT_FALSE(fs::exists(dir / "Tavrin"));
}

// The relative path is resolved against the child's working directory, which is the temporary
// folder. The exit status is left unchecked because only the tree and the preferences matter here.
TEST(StartupProcessTest, RelativeDataDirGetsTreeAndFirstStartPreferences) {
    TempDir dir;
    // A mode that opens no window, so the preferences are the configuration's own.
    run_tavrin({"--data-dir", "some/relative/dir", "--camera-diagnostic", "diagnostic.json"}, dir.path());
    const fs::path data = dir / "some" / "relative" / "dir";
    for (const char* folder : {"database", "participants", "models", "sessions", "exports", "logs", "cache", "settings"}) {
        EXPECT_TRUE(fs::is_directory(data / folder)) << folder;
    }
    const Json preferences = Json::parse(read_file(data / "settings" / "preferences.json"));
    // The comparison is on the dumped text, so the order of the keys counts as well as their
    // values. A new or renamed preference has to be added here in its place.
    EXPECT_EQ(preferences.dump(),
              R"({"theme":"Dawn Pink","appearance_version":"dawn-pink-1","onboarded":false,"retain_video":false,"instruction_pacing_version":1,"calibration_free_version":3})");
    EXPECT_TRUE(fs::exists(data / "logs" / "application.jsonl"));
}

TEST(StartupProcessTest, LiveLockRefusesAndStaleLockIsTakenOver) {
    TempDir dir;
    const fs::path data = dir / "data";
    adopt_data_directory(data);
    fs::create_directories(data / "settings");
    const std::string lock_message = kDataDirInUseMessage;
    {
        // Held by the test process itself, which is alive, so the child cannot take the lock for a
        // stale one. It is released at the end of this scope, before the stale case is set up.
        QLockFile held(QString::fromStdString((data / "settings" / "application.lock").string()));
        ASSERT_TRUE(held.tryLock(0));
        const tavrin::testing::TavrinExit run = run_tavrin({"--data-dir", QString::fromStdString(data.string()), "--gui-smoke",
                                    QString::fromStdString((dir / "gui.json").string())}, dir.path());
        EXPECT_EQ(run.status, 1);
        const Json document = Json::parse(read_file(dir / "gui.json"));
        // The whole document is compared: a refused start reports these two fields and nothing
        // more.
        EXPECT_EQ(document.dump(), Json({{"status", "failed"}, {"error", lock_message}}).dump());
        // Another data directory proceeds past the lock.
        const tavrin::testing::TavrinExit other = run_tavrin({"--data-dir", QString::fromStdString((dir / "other").string()), "--gui-smoke",
                                      QString::fromStdString((dir / "other.json").string())}, dir.path());
        // Only the absence of the lock sentence is asked for, so this start may end in any other
        // way. value() covers a document without an error field.
        EXPECT_EQ(Json::parse(read_file(dir / "other.json")).value("error", "").find("Another Tavrin"), std::string::npos);
    }
    // A lock left by a process that no longer runs.
    write_file_atomic(data / "settings" / "application.lock", "999999999\ntavrin\n" + QSysInfo::machineHostName().toStdString() + "\n");
    // QLockFile stores the process id, the application name and the host name on separate lines.
    // The id is above any that Linux hands out, and the host has to be this machine's, because
    // only then does Qt look the process up and find it gone.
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
        // The session is created and never ended, as after a crash. The scope closes the store
        // before the program opens the same database.
        ResearchStore store(data);
        const std::string participant = store.create_participant();
        session = store.create_session(participant, "evaluation", true);
    }
    run_tavrin({"--data-dir", QString::fromStdString(data.string()), "--gui-smoke",
                QString::fromStdString((dir / "gui.json").string())}, dir.path());
    // Read back through a new store, so the status comes from the disk after the child has ended.
    EXPECT_EQ(ResearchStore(data).session(session)["status"], "interrupted");
}

TEST(StartupProcessTest, InitialisationFailureIsLoggedAndReported) {
    TempDir dir;
    const fs::path data = dir / "data";
    // A folder where the database file belongs: the store cannot open.
    fs::create_directories(data / "database" / "tavrin.sqlite");
    // Opening the database fails after the log is in place, so the same failure has to appear
    // twice: in the result document and as a log record.
    const tavrin::testing::TavrinExit run = run_tavrin({"--data-dir", QString::fromStdString(data.string()), "--gui-smoke",
                                          QString::fromStdString((dir / "gui.json").string())}, dir.path());
    EXPECT_EQ(run.status, 1);
    const Json document = Json::parse(read_file(dir / "gui.json"));
    EXPECT_EQ(document["status"], "failed");
    EXPECT_FALSE(document["error"].get<std::string>().empty());
    bool logged = false;
    std::istringstream log(read_file(data / "logs" / "application.jsonl"));
    // The log holds one JSON object per line. A line that does not parse throws and fails the
    // test, so this also checks the log's form.
    for (std::string line; std::getline(log, line);) {
        const Json record = Json::parse(line);
        // One matching record is enough, whatever else was logged, but it must carry the exception
        // along with the message.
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
    // Taken before the child starts and held to the end of the test, so this process plays the
    // first instance.
    QLockFile held(QString::fromStdString((data / "settings" / "application.lock").string()));
    ASSERT_TRUE(held.tryLock(0));
    const tavrin::testing::TavrinExit run = run_tavrin({"--data-dir", QString::fromStdString(data.string()), "--gui-smoke",
                                          QString::fromStdString((dir / "gui.json").string())}, dir.path());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(read_file(data / "settings" / "preferences.json"), old_preferences);
    // The log began empty, so a single line from the second instance would show, even one that
    // only reported its refusal.
    EXPECT_EQ(read_file(data / "logs" / "application.jsonl"), "");
    EXPECT_FALSE(fs::exists(data / "database"));
}

// Four different obstacles, each with the same outcome: status 1 and a single line on stderr that
// names the cause.
TEST(StartupProcessTest, UnusableStartsEndWithOneSentenceNeverAnAbort) {
    TempDir dir;
    // A link that points to itself can never be resolved, so every path below it fails with a
    // system error.
    fs::create_directory_symlink(dir / "loop", dir / "loop");
    // Adopted before it is filled: a folder with contents that was not adopted is turned away for
    // not being empty, as the documents case shows, and the start would not get as far as the log.
    adopt_data_directory(dir / "broken-log");
    fs::create_directories(dir / "broken-log" / "logs" / "application.jsonl");  // a folder where the log belongs
    fs::create_directories(dir / "documents");
    write_file_atomic(dir / "documents" / "thesis.txt", "mine");
    // The sentences are compared as prefixes and stop where the text starts to depend on the
    // system's own error or on a path. The last case has a usable data directory; there it is the
    // folder for the result file that does not exist.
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
        // Exactly one newline means one finished line, with no usage text, stack or second message
        // after it.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;  // one line
    }
    EXPECT_EQ(read_file(dir / "documents" / "thesis.txt"), "mine");
    // The refused folder still holds its one file and no more, so nothing was created there before
    // the refusal.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "documents"), fs::directory_iterator()), 1);
}

// The data directory's lock is every mode's, and a lock that cannot be written names its cause.
TEST(StartupProcessTest, SelfTestsRefuseADataDirectoryAWindowIsUsing) {
    TempDir dir;
    const fs::path data = dir / "data";
    adopt_data_directory(data);
    fs::create_directories(data / "settings");
    QLockFile held(QString::fromStdString((data / "settings" / "application.lock").string()));
    ASSERT_TRUE(held.tryLock(0));
    for (const char* mode : {"--smoke-test", "--collection-smoke", "--camera-diagnostic"}) {
        // Skipping two characters drops the dashes, so --smoke-test writes to smoke-test.json and
        // each mode has its own result.
        const fs::path result = dir / (std::string(mode + 2) + ".json");
        const tavrin::testing::TavrinExit run =
            run_tavrin({"--data-dir", QString::fromStdString(data.string()), mode, QString::fromStdString(result.string())},
                       dir.path());
        EXPECT_EQ(run.status, 1) << mode;
        // Compared byte for byte, with the closing newline, so the three modes must write the same
        // document in the same form.
        EXPECT_EQ(read_file(result), Json({{"status", "failed"}, {"error", kDataDirInUseMessage}}).dump() + "\n") << mode;
    }
    // Nothing was written beside the window: no database, preferences or log.
    EXPECT_FALSE(fs::exists(data / "database"));
    // The folder was made by the test above; only a file inside it would come from the child.
    EXPECT_FALSE(fs::exists(data / "settings" / "preferences.json"));
    EXPECT_FALSE(fs::exists(data / "logs"));
}

TEST(StartupProcessTest, ALockThatCannotBeWrittenSaysWhyInsteadOfBlamingAnotherWindow) {
    TempDir dir;
    const fs::path data = dir / "data";
    adopt_data_directory(data);
    fs::create_directories(data / "settings");
    // No file may grow in the child, as when its disk has no room: the lock cannot be written.
    const tavrin::testing::TavrinExit run = tavrin::testing::run_tavrin(
        {"--data-dir", QString::fromStdString(data.string()), "--camera-diagnostic", "diagnostic.json"},
        {tavrin::testing::Display::Offscreen, dir.path(), dir.path(), 60000}, [] {
            ::signal(SIGXFSZ, SIG_IGN);
            // A limit of zero makes every write that would lengthen a file fail with EFBIG once
            // the signal is ignored. Creating an empty file still works, so the lock fails at its
            // contents.
            const struct rlimit none {0, 0};
            ::setrlimit(RLIMIT_FSIZE, &none);
        });
    EXPECT_EQ(run.status, 1);
    // The result file cannot be written either; the cause comes first.
    EXPECT_EQ(run.err.rfind("tavrin: " + unwritable_data_dir_sentence(fs::canonical(data), EFBIG) + "\n", 0), 0u) << run.err;
    EXPECT_EQ(run.err.find("Another Tavrin window"), std::string::npos);

    // The remaining causes are checked on the function alone. A read-only disk and a full one get
    // advice of their own, while EFBIG takes the general form that ends in the system's text.
    const fs::path shown("/srv/data");
    EXPECT_EQ(unwritable_data_dir_sentence(shown, EROFS), "The data directory /srv/data is read-only. Select a writable --data-dir.");
    EXPECT_EQ(unwritable_data_dir_sentence(shown, ENOSPC),
              "No space left on device for the data directory /srv/data. Free some space, then start Tavrin again.");
    EXPECT_EQ(unwritable_data_dir_sentence(shown, EFBIG), "The data directory /srv/data cannot be written: File too large.");
}

// A logout or `kill` ends the window as closing it does: the lock is released and the log says why.
TEST(StartupProcessTest, SigtermClosesTheWindowInOrder) {
    TempDir dir;
    const fs::path data = dir / "data";
    QProcess process;
    process.setProgram(TAVRIN_EXECUTABLE);
    process.setArguments({"--data-dir", QString::fromStdString(data.string())});
    // setProcessEnvironment replaces the whole environment, so the change starts from a copy of
    // the current one and overrides two variables.
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("HOME", QString::fromStdString(dir.path().string()));
    process.setProcessEnvironment(environment);
    process.start();
    const fs::path log = data / "logs" / "application.jsonl";
    // Reads the whole log again on each call. Before the program has created the file the answer
    // is false, not an error.
    auto logged = [&log](const std::string& text) {
        std::error_code missing;
        return fs::exists(log, missing) && read_file(log).find(text) != std::string::npos;
    };
    // The signal must not be sent before the window is up. If the program dies early,
    // waitForFinished returns at once, the loop soon runs out and the assertion below prints what
    // it wrote to stderr.
    for (int waited = 0; waited < 60000 && !logged("Main window first painted"); waited += 100) process.waitForFinished(100);
    ASSERT_TRUE(logged("Main window first painted")) << process.readAllStandardError().toStdString();
    process.terminate();  // SIGTERM
    ASSERT_TRUE(process.waitForFinished(30000));
    // NormalExit means the program ended itself; the default action of SIGTERM would be reported
    // as a crash. The code follows the shell's convention, 128 + 15 = 143.
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 128 + SIGTERM);
    EXPECT_TRUE(logged("Quitting on SIGTERM"));
    // Releasing a QLockFile removes the file, so its absence shows an orderly end.
    EXPECT_FALSE(fs::exists(data / "settings" / "application.lock"));
}

// While the first signal's close runs, a second one ends the process at once.
TEST(QuitSignals, ASecondSignalEndsTheProcessAtOnce) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // The handlers and the exit concern a whole process, so they are tried out in a child and the
    // test program goes on.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        install_quit_signal_handlers(ends[1]);
        ::raise(SIGTERM);
        unsigned char first = 0;
        // raise() returns only after the handler has run, so the byte is already in the pipe. It
        // shows that the first signal was passed on as its number and did not end the process.
        // Code 3 marks a failure at this step, and _exit keeps the child from running the test
        // program's own clean-up.
        if (::read(ends[0], &first, 1) != 1 || first != SIGTERM) ::_exit(3);
        ::raise(SIGINT);
        ::_exit(4);  // not reached: the second signal ended the process
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 128 + 2 = 130. It differs from 3 and 4, the codes the child uses when a step goes wrong, and
    // from the 143 of the first signal.
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
    ::close(ends[0]);
    ::close(ends[1]);
}
