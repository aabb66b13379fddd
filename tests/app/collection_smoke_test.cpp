// The collection self-test on a real display server: the real executable's run on the 600-frame
// fixture, and in-process a fixture that ends while the session still needs the camera.
#include "app/collection_smoke.hpp"
#include "config/app_config.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "storage/research_store.hpp"
#include "support/temp_dir.hpp"

#include <QProcess>
#include <QStringList>

#include <xdf.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

using namespace tavrin;
namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// The one session the run left in the store, with its events by kind.
struct StoredSession {
    // Filled from store.session(), where the tests read the final "status" and the "id". It stays
    // a null value when the store held no session.
    Json record;
    // A multiset rather than a set, because the tests check how often a kind occurs: five "window"
    // events count as 5, and a kind that never occurred counts as 0.
    std::multiset<std::string> kinds;
    Json events;
};

// Opens the store on its own after the run has ended, so it sees what reached the disk and not
// what the run held in memory. The count is checked with EXPECT because GoogleTest's ASSERT macros
// return void and cannot be used in a function that returns a value.
StoredSession only_session(const fs::path& data_dir) {
    ResearchStore store(data_dir);
    const Json sessions = store.sessions();
    EXPECT_EQ(sessions.size(), 1u);
    StoredSession stored;
    // A failed EXPECT does not leave the function, so an empty list has to be caught here before
    // sessions[0] is read.
    if (sessions.empty()) return stored;
    const std::string id = sessions[0]["id"].get<std::string>();
    stored.record = store.session(id);
    stored.events = store.events(id);
    for (const Json& event : stored.events) stored.kinds.insert(event["kind"].get<std::string>());
    return stored;
}

// Runs a program to its end; returns its exit status and everything it printed.
std::pair<int, std::string> run_program(const QString& program, const std::vector<std::string>& arguments) {
    QProcess process;
    QStringList list;
    for (const auto& argument : arguments) list << QString::fromStdString(argument);
    process.setProgram(program);
    process.setArguments(list);
    // Both output streams go into one string, so a caller can look for a sentence such as "already
    // exists" without knowing which stream carried it, and a failed check can print everything.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
    // The limit is 120000 ms, two minutes. The -1 matches neither 0 nor 1, the two statuses the
    // callers expect, so their check fails with this text beside it.
    if (!process.waitForFinished(120000)) return {-1, "timed out"};
    return {process.exitCode(), process.readAll().toStdString()};
}

std::pair<int, std::string> run_tavrin(const std::vector<std::string>& arguments) {
    return run_program(TAVRIN_EXECUTABLE, arguments);
}

// Counts newline characters, so a line counts once its newline is written: "a\nb\n" gives 2, and
// "a\nb" gives 1.
std::int64_t lines_in(const fs::path& file) {
    const std::string text = read_file(file);
    return std::count(text.begin(), text.end(), '\n');
}

// Runs the executable as a separate process, then compares its result file with what the store and
// the session folder hold. The same data directory then feeds the exports, so each later step
// depends on the session that the first run stored.
TEST(CollectionSmoke, TheExecutableCollectsFiveWindowsAndKeepsTheRecording) {
    TempDir dir;
    const fs::path data = dir / "data";
    const fs::path result_file = dir / "collection.json";
    QProcess process;
    process.setProgram(TAVRIN_EXECUTABLE);
    process.setArguments({"--data-dir", QString::fromStdString(data.string()), "--collection-smoke",
                          QString::fromStdString(result_file.string())});
    process.start();
    ASSERT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    // The channels are not merged here, unlike in run_program, so standard error can be read by
    // itself. The text after << is evaluated only when the check fails.
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();

    const Json result = Json::parse(read_file(result_file));
    // Fatal, because the checks below read fields of a passed run. The dump puts the whole result
    // document into the failure message.
    ASSERT_EQ(result["status"], "passed") << result.dump(2);
    EXPECT_EQ(result["label"], "PUBLIC-DOMAIN VIDEO FIXTURE; NO LIVE PARTICIPANT");
    EXPECT_EQ(result["windows"], 5);
    // One of the five windows may be invalid without failing the run, so 4 and 5 both pass.
    EXPECT_GE(result["valid_windows"].get<int>(), 4);
    EXPECT_GT(result["processed_frames"].get<int>(), 0);
    EXPECT_GT(result["quality"].get<double>(), 0.0);
    // The fixture video in the cache must be gone once the process has ended. The session's own
    // camera.avi is a different file and is expected to stay.
    EXPECT_FALSE(fs::exists(data / "cache" / "collection_fixture.avi"));

    const StoredSession session = only_session(data);
    EXPECT_EQ(session.record["status"], "complete");
    EXPECT_EQ(session.kinds.count("window"), 5u);
    EXPECT_EQ(session.kinds.count("presentation_timing"), 1u);
    const fs::path session_dir = ResearchStore(data).session_dir(result["session_id"].get<std::string>());
    EXPECT_TRUE(fs::exists(session_dir / "camera.avi"));
    ASSERT_TRUE(fs::exists(session_dir / "frame_timestamps.jsonl"));
    // The frame count in the result must equal the number of lines on disk. The next check is
    // needed as well, since an empty recording would pass this one with 0 equal to 0.
    EXPECT_EQ(lines_in(session_dir / "frame_timestamps.jsonl"), result["recording_frames"].get<std::int64_t>());
    EXPECT_GT(result["recording_frames"].get<std::int64_t>(), 0);

    // The same camera session leaves Tavrin as a trial table and as an XDF file, from the command line.
    const std::string id = result["session_id"].get<std::string>();
    const fs::path table = dir / "trials.csv";
    const auto [trials_status, trials_output] = run_tavrin({"--data-dir", data.string(), "--export-trials", table.string(), "--session", id});
    EXPECT_EQ(trials_status, 0) << trials_output;
    // Rejected trials are exported too, so both kinds add up to the expected rows: 30 "trial" and
    // 2 "trial_rejected" events would require "Wrote 32 trials of 1 session".
    const std::size_t presented = session.kinds.count("trial") + session.kinds.count("trial_rejected");
    EXPECT_THAT(trials_output, HasSubstr("Wrote " + std::to_string(presented) + " trials of 1 session"));
    const auto [read_status, read_output] = run_program(
        "/usr/bin/python3", {TAVRIN_SOURCE_ROOT "/tests/research/read_trial_table.py", table.string(), std::to_string(presented), "1"});
    EXPECT_EQ(read_status, 0) << read_output;
    // Uses the table path that already exists. Switching to --all makes the request itself valid,
    // so status 1 comes from the existing file and not from the choice of sessions.
    const auto [again_status, again_output] = run_tavrin({"--data-dir", data.string(), "--export-trials", table.string(), "--all"});
    EXPECT_EQ(again_status, 1);
    EXPECT_THAT(again_output, HasSubstr("already exists"));

    const fs::path recording = dir / "session.xdf";
    const auto [xdf_status, xdf_output] = run_tavrin({"--data-dir", data.string(), "--export-xdf", recording.string(), "--session", id});
    EXPECT_EQ(xdf_status, 0) << xdf_output;
    Xdf xdf;
    // load_xdf returns 0 on success. The check is fatal because the stream comparisons below would
    // have nothing to work on.
    ASSERT_EQ(xdf.load_xdf(recording.string()), 0);
    std::set<std::string> names;
    for (const auto& stream : xdf.streams) names.insert(stream.info.name);
    EXPECT_EQ(names, (std::set<std::string>{"Tavrin facial features", "Tavrin markers", "Tavrin response nuisance",
                                            "Tavrin video frames"}));
    for (const auto& stream : xdf.streams) {
        if (stream.info.name == "Tavrin facial features") {
            // One time stamp is expected for each line the session stored, so a sample lost or
            // doubled by the export shows up as a difference. The cast gives both sides the same
            // signed type.
            EXPECT_EQ(static_cast<std::int64_t>(stream.time_stamps.size()), lines_in(session_dir / "feature_samples.jsonl"));
        }
        if (stream.info.name == "Tavrin video frames") {
            EXPECT_EQ(static_cast<std::int64_t>(stream.time_stamps.size()), lines_in(session_dir / "frame_timestamps.jsonl"));
        }
    }
}

// Calls run_collection_smoke inside the test process with a frame count of 90, so the signal runs
// out while the session still wants frames. The failure has to appear in three places: the return
// value 1, the result file and the stored session.
TEST(CollectionSmoke, AFixtureEndingMidSessionStopsEverythingAndAbortsTheSession) {
    TempDir dir;
    const AppConfig config(dir / "data");
    const fs::path result_file = dir / "collection.json";
    // 90 frames: three seconds of camera signal, ending around the first probe.
    EXPECT_EQ(run_collection_smoke(result_file, config, 90), 1);

    const Json result = Json::parse(read_file(result_file));
    EXPECT_EQ(result["status"], "failed");
    // Only the beginning is fixed here; the reason that follows it is left open.
    EXPECT_THAT(result["error"].get<std::string>(), StartsWith("Fixture required recovery: "));
    EXPECT_FALSE(result["traceback"].get<std::string>().empty());
    EXPECT_FALSE(fs::exists(config.data_dir / "cache" / "collection_fixture.avi"));

    const StoredSession session = only_session(config.data_dir);
    EXPECT_EQ(session.record["status"], "aborted");
    // What was measured before the signal ended stays with the aborted session.
    EXPECT_GE(session.kinds.count("window"), 1u);
    // The session must have been paused exactly once before it was aborted, and its timing summary
    // must be there once, just as for a completed session.
    EXPECT_EQ(session.kinds.count("session_paused"), 1u);
    EXPECT_EQ(session.kinds.count("presentation_timing"), 1u);
    // The recorder writes its manifest only when the camera's last thread has finished with it.
    const fs::path session_dir = ResearchStore(config.data_dir).session_dir(session.record["id"].get<std::string>());
    EXPECT_TRUE(fs::exists(session_dir / "recording.json"));
}

}  // namespace
