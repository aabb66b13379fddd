/*
 * Checks the program's self-test on two levels. The first tests call single check functions in
 * this process and compare the exact sentence each one throws. The process tests start the real
 * executable with --smoke-test on a temporary data directory, then read the result document it
 * writes and the folders it leaves. Between them they cover a run that passes twice, one killed
 * half way and one whose files cannot grow. Tests that touch the disk each own a TempDir, so none
 * depends on another having run.
 */
#include "app/self_test_result.hpp"
#include "app/smoke_steps.hpp"
#include "core/files.hpp"
#include "experiments/protocol.hpp"
#include "semantics/vocabulary.hpp"
#include "storage/research_store.hpp"
#include "support/tavrin_process.hpp"
#include "support/temp_dir.hpp"

#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

using namespace tavrin;
namespace fs = std::filesystem;

namespace {

// Turns a check into a comparable string: the CheckFailed message, or "" when the step returns.
// Any other exception type passes through and fails the test, so a crash in a check is not
// mistaken for its sentence.
std::string failure_of(const std::function<void()>& step) {
    try {
        step();
    } catch (const CheckFailed& error) {
        return error.what();
    }
    return "";
}

// A pack of `count` words with `dimensions`-wide vectors and nothing else.
std::shared_ptr<Vocabulary> plain_pack(std::size_t count, int dimensions) {
    VocabularyParts parts;
    // Counting from 100000 keeps the words distinct and equally long, from w100000 to w119999 for
    // a pack of 20,000.
    for (std::size_t i = 0; i < count; ++i) parts.words.push_back("w" + std::to_string(100000 + i));
    // The vectors are finite, so a pack that is refused for its size is refused for nothing else.
    parts.vectors = MatrixXfR::Constant(static_cast<Eigen::Index>(count), dimensions, 0.5F);
    return std::make_shared<Vocabulary>(std::move(parts));
}

TEST(SmokeSteps, EachStepFailsWithItsSentence) {
    // One entry below the limit fails on the count; exactly 20,000 gets past it, and the same bare
    // pack then fails on the assets it lacks.
    EXPECT_EQ(failure_of([] { check_vocabulary(*plain_pack(19999, 8)); }),
              "Vocabulary must contain at least 20,000 entries and finite vectors");
    EXPECT_EQ(failure_of([] { check_vocabulary(*plain_pack(20000, 8)); }),
              "Semantic, lexical or 3D vocabulary assets are incomplete");

    auto protocols = built_in_protocols();
    EXPECT_EQ(failure_of([&] { check_protocols(protocols); }), "");
    // The full set passed just above, so taking out a single protocol is what brings the failure.
    protocols.erase(protocols.begin());
    EXPECT_EQ(failure_of([&] { check_protocols(protocols); }), "Expected eight bundled protocols");

    EXPECT_EQ(failure_of([] { check_commit_reveal_order(Json{{"committed_ns", 10}, {"revealed_ns", 11}}); }), "");
    // The reveal must come strictly after the commit at 10: an equal time, an earlier one and a
    // missing one are all refused.
    for (const Json& revealed : {Json(10), Json(9), Json(nullptr)}) {
        EXPECT_EQ(failure_of([&] { check_commit_reveal_order(Json{{"committed_ns", 10}, {"revealed_ns", revealed}}); }),
                  "Target was revealed before prediction commit");
    }
    TempDir folder;
    EXPECT_EQ(failure_of([&] { check_icon(folder / "tavrin.ico"); }), "Application icon is missing");
}

TEST(SmokeSteps, FailureRecordsTheFailingChecksOwnStack) {
    Json document = self_test_document();
    try {
        check_protocols({});
    } catch (const std::exception& error) {
        record_failure(document, error);
    }
    EXPECT_EQ(document["status"], "failed");
    EXPECT_EQ(document["error"], "Expected eight bundled protocols");
    const std::string traceback = document["traceback"].get<std::string>();
    // Taken where the check failed, not where it was caught.
    EXPECT_NE(traceback.find("check_protocols"), std::string::npos) << traceback;
    EXPECT_NE(traceback.find("Expected eight bundled protocols"), std::string::npos);
}

// Gives the child no HOME of its own and a far larger limit than the startup tests use, because a
// whole self-test runs in it.
tavrin::testing::TavrinExit run_program(const QStringList& arguments, const fs::path& working_dir) {
    return tavrin::testing::run_tavrin(arguments, {tavrin::testing::Display::Offscreen, working_dir, std::nullopt, 900000});
}

// The is_directory test comes first because is_empty throws on a missing path; a folder that was
// never created therefore counts as false, not as empty.
bool empty_folder(const fs::path& folder) { return fs::is_directory(folder) && fs::is_empty(folder); }

// The real program on the shipped pack, twice on one data directory: every check passes and no
// participant, session or model is left behind.
TEST(SmokeTestProcess, PassesTwiceOnOneDataDirectoryLeavingNothingBehind) {
    TempDir folder;
    const fs::path data = folder / "data";
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        // Each run gets its own result file, so the second pass cannot read what the first one
        // wrote.
        const fs::path result_path = folder / ("smoke-" + std::to_string(run) + ".json");
        // Only the first matching mode runs.
        const tavrin::testing::TavrinExit process = run_program({"--data-dir", QString::fromStdString(data.string()), "--smoke-test",
                                        QString::fromStdString(result_path.string()), "--camera-diagnostic", "other.json"},
                                       folder.path());
        const Json result = parse_json(read_file(result_path));
        EXPECT_EQ(process.status, 0) << result.dump(2) << process.err;
        // value() supplies "" where the document has no such field, so printing the reason cannot
        // itself throw.
        EXPECT_EQ(result["status"], "passed") << result.value("error", "") << "\n" << result.value("traceback", "");
        EXPECT_EQ(result["version"], "0.4.1");
        EXPECT_EQ(result["verification"], "explicit-runtime-checks");
        EXPECT_FALSE(result["frozen"].get<bool>());
        std::vector<std::string> checks;
        for (const auto& [name, value] : result["checks"].items()) checks.push_back(name);
        // Compared as a sequence: a check that is missing, added or recorded in another order
        // fails here.
        EXPECT_EQ(checks, (std::vector<std::string>{"vocabulary", "protocols", "simulation", "verified_search", "field_search",
                                                    "tracker_fixture", "training_roundtrip", "storage_export_commit_reveal",
                                                    "privacy_deletion"}));
        EXPECT_GE(result["checks"]["vocabulary"]["count"].get<int>(), 20000);
        EXPECT_EQ(result["checks"]["simulation"]["label"], "SIMULATED DATA");
        EXPECT_EQ(result["checks"]["field_search"]["status"], "abstained_on_noise");
        EXPECT_EQ(result["checks"]["tracker_fixture"]["landmarks"], 478);
        EXPECT_EQ(result["checks"]["training_roundtrip"]["status"], "complete");
        EXPECT_TRUE(result["runtime"].is_object());
        EXPECT_GT(result["elapsed_seconds"].get<double>(), 0.0);
        // The diagnostic mode was also on the command line; its result file would exist had it
        // run.
        EXPECT_FALSE(fs::exists(folder / "other.json"));
        EXPECT_TRUE(empty_folder(data / "sessions"));
        EXPECT_TRUE(empty_folder(data / "participants"));
        EXPECT_TRUE(empty_folder(data / "models"));
        EXPECT_TRUE(empty_folder(data / "cache"));
    }
}

// The ledger files below `folder`; files that vanish while it looks are skipped.
int ledger_files_below(const fs::path& folder) {
    int found = 0;
    std::error_code error;
    // The error_code forms keep the walk from throwing while another process changes the tree. A
    // folder that does not exist yet ends the loop at once and gives 0.
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        found += it->path().filename() == "events.jsonl" ? 1 : 0;
    }
    return found;
}

// A run killed while it works leaves no participant or session in the research record, and the
// scratch folder it worked in goes at the next start.
TEST(SmokeTestProcess, AKilledRunLeavesNothingInTheRecordAndItsScratchGoesAtTheNextStart) {
    TempDir folder;
    const fs::path data = folder / "data";
    // Driven by QProcess directly, since the test has to act while the program is still running.
    QProcess process;
    process.setProgram(TAVRIN_EXECUTABLE);
    process.setArguments({"--data-dir", QString::fromStdString(data.string()), "--smoke-test",
                          QString::fromStdString((folder / "smoke.json").string())});
    process.setWorkingDirectory(QString::fromStdString(folder.path().string()));
    process.start();
    // Killed once its simulated session has a ledger on disk.
    for (int waited = 0; waited < 300000 && ledger_files_below(data) == 0 && process.state() != QProcess::NotRunning;
         waited += 20) {
        // The wait doubles as the pause between polls. At 20 ms a turn the limit of 300000 allows
        // 15,000 polls, and a program that ends early stops the loop through its state.
        process.waitForFinished(20);
    }
    process.kill();
    // The process must be gone before the store is opened on the same directory.
    process.waitForFinished(30000);
    // Without a ledger left on disk the checks below would hold for a run that had done nothing.
    ASSERT_GT(ledger_files_below(data), 0) << "the run ended before it stored a session";
    {
        // The inner scope closes this store before the next program starts on the directory.
        ResearchStore store(data);
        EXPECT_TRUE(store.participants().empty());
        EXPECT_TRUE(store.sessions().empty());
    }
    // Another mode is enough to show that the clean-up belongs to starting, not to the self-test.
    const tavrin::testing::TavrinExit next = run_program(
        {"--data-dir", QString::fromStdString(data.string()), "--camera-diagnostic", "diagnostic.json"}, folder.path());
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_TRUE(empty_folder(data / "cache"));
    EXPECT_EQ(ledger_files_below(data), 0);
}

TEST(SmokeTestProcess, AFailingCheckExitsOneWithTheErrorAndItsTraceback) {
    TempDir folder;
    const fs::path result_path = folder / "smoke.json";
    // No file may grow past 64 KiB in the child, as on a disk that is nearly full: the result
    // document and the log fit, the self-test's database does not.
    const tavrin::testing::TavrinExit process = tavrin::testing::run_tavrin(
        {"--data-dir", QString::fromStdString((folder / "data").string()), "--smoke-test",
         QString::fromStdString(result_path.string())},
        {tavrin::testing::Display::Offscreen, folder.path(), std::nullopt, 900000}, [] {
            ::signal(SIGXFSZ, SIG_IGN);
            // With SIGXFSZ ignored, a write past the limit fails with an error the program can
            // report; by default the signal would kill it. Both settings survive the exec.
            const struct rlimit small {65536, 65536};
            ::setrlimit(RLIMIT_FSIZE, &small);
        });
    EXPECT_EQ(process.status, 1);
    const Json result = parse_json(read_file(result_path));
    EXPECT_EQ(result["status"], "failed");
    EXPECT_FALSE(result["error"].get<std::string>().empty());
    EXPECT_NE(result["traceback"].get<std::string>().find(result["error"].get<std::string>()), std::string::npos);
    // Results gathered before the failure stay in the document, so a reader can see how far the
    // run came.
    EXPECT_TRUE(result["checks"].contains("vocabulary"));
}

}  // namespace
