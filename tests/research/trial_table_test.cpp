// The trial table: rows and columns of stored sessions, the files and codebook it writes, and a
// read-back with Python's csv module and pandas.
#include "core/error.hpp"
#include "core/files.hpp"
#include "research/session_clock.hpp"
#include "research/trial_table.hpp"
#include "research/trial_table_export.hpp"
#include "support/stored_sessions.hpp"
#include "support/shell_command.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>

using namespace tavrin;
namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

// Cells in a row share their positions with trial_table_columns(), so looking an index up by name
// keeps the tests valid when columns are added or moved.
std::size_t column_of(const std::string& name) {
    const auto& names = trial_table_columns();
    const auto found = std::find(names.begin(), names.end(), name);
    EXPECT_NE(found, names.end()) << name;
    return static_cast<std::size_t>(found - names.begin());
}

// Runs the Python reader; returns its exit status and what it printed.
std::pair<int, std::string> read_back(const fs::path& table, std::size_t rows, std::size_t sessions) {
    // The path is quoted for the shell, and stderr is folded into stdout so that a Python
    // traceback ends up in the failure message. The reader is told the expected row and session
    // counts and does its own checking.
    const std::string command = "/usr/bin/python3 " TAVRIN_SOURCE_ROOT "/tests/research/read_trial_table.py '" +
                                table.string() + "' " + std::to_string(rows) + " " + std::to_string(sessions) + " 2>&1";
    const auto run = tavrin::testing::run_shell(command);
    return {run.status, run.output};
}

// One store with both sessions for the whole suite, made by the first test that runs and removed
// when the program ends: writing 164 windows is the slow part.
struct SharedSessions {
    // Members are built in this order and each needs the ones above it. Destruction runs
    // backwards, so the store is gone before its folder is removed.
    TempDir dir;
    ResearchStore store{dir / "data"};
    std::string participant = store.create_participant();
    fixtures::CameraSession camera = fixtures::camera_session(store, participant);
    std::string simulated = fixtures::simulated_session(store, participant);
};

SharedSessions& shared_sessions() {
    static SharedSessions sessions;
    return sessions;
}

// The sessions are shared by all tests of this fixture, so a test may read them but must not
// change or delete them; what it writes goes into its own folder.
class TrialTableTest : public ::testing::Test {
protected:
    TempDir dir;  // each test's own output folder
    ResearchStore& store = shared_sessions().store;
    const fixtures::CameraSession& camera = shared_sessions().camera;
    const std::string& simulated = shared_sessions().simulated;
};

TEST_F(TrialTableTest, CameraSessionHasOneRowPerPresentedAttempt) {
    const auto rows = session_trial_rows(store, camera.id);
    // A rejected attempt keeps a row of its own, so the table is longer than the number of trials
    // by the number of rejections.
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(camera.trials + camera.rejected));
    for (const auto& row : rows) ASSERT_EQ(row.size(), trial_table_columns().size());

    // Attempt 39 was the repeated presentation before trial 39; its retry is attempt 40.
    const auto& rejected = rows[39];
    EXPECT_EQ(rejected[column_of("trial_index")], 39);
    EXPECT_EQ(rejected[column_of("attempt_index")], 39);
    EXPECT_EQ(rejected[column_of("accepted")], false);
    EXPECT_EQ(rejected[column_of("excluded_reason")], "attempt_rejected");
    EXPECT_EQ(rejected[column_of("window_flags")], "below_protocol_quality_threshold");
    const auto& retried = rows[40];
    EXPECT_EQ(retried[column_of("trial_index")], 39);
    EXPECT_EQ(retried[column_of("attempt_index")], 40);
    EXPECT_EQ(retried[column_of("accepted")], true);

    // Row 17 comes before the first rejected attempt, so it is also trial 17. This attempt was not
    // repeated; its response was left out by the decoder, which is why the reason differs from row
    // 39.
    const auto& excluded = rows[17];
    EXPECT_EQ(excluded[column_of("accepted")], false);
    EXPECT_EQ(excluded[column_of("excluded_reason")], "response_rejected_by_decoder");

    const auto& last = rows.back();
    EXPECT_EQ(last[column_of("phase")], "confirmation");
    EXPECT_EQ(last[column_of("target")], "river");
    EXPECT_EQ(last[column_of("target_rank")], 1);
    // A default Json is null, the table's mark for a value that is not known, as opposed to zero
    // or an empty text.
    EXPECT_EQ(rows[5][column_of("target_rank")], Json()) << "outside the stored ranking stays empty";
    EXPECT_EQ(last[column_of("leader")], "river");
    EXPECT_DOUBLE_EQ(last[column_of("separation")].get<double>(), 0.02 * 159);
    EXPECT_TRUE(last[column_of("pupil_0")].is_number()) << "camera rows carry the encoded response";
    EXPECT_TRUE(last[column_of("head_motion_2")].is_number());
    EXPECT_EQ(last[column_of("strategy")], "field");
    EXPECT_EQ(last[column_of("data_label")], "CAMERA DATA");
}

TEST_F(TrialTableTest, OnsetsAreStoredNanosecondsAndWallClockThroughTheSessionClockPair) {
    const Json session = store.session(camera.id);
    const SessionClock clock(session, store.events(camera.id));
    ASSERT_TRUE(clock.known());
    const auto rows = session_trial_rows(store, camera.id);
    const auto& first = rows.front();
    const std::int64_t onset = first[column_of("probe_onset_ns")].get<std::int64_t>();
    // The odd 789 ns at the end would be lost if the onset passed through milliseconds or
    // microseconds on its way to the table.
    EXPECT_EQ(onset, fixtures::kStartNs + 2'000'000'789);
    EXPECT_EQ(first[column_of("clock_offset_ns")], *clock.offset_ns());
    // The expected text comes from the same SessionClock as the offset, so this checks that the
    // table uses the clock; the check of the pair below ties the clock itself to the stored
    // record.
    EXPECT_EQ(first[column_of("probe_onset_utc")], *clock.utc_text_ms(onset));
    EXPECT_EQ(first[column_of("instruction_onset_ns")], fixtures::kStartNs);
    // The pair: `created` and the "session_started" time stamp.
    const auto created_us = parse_utc_micros(session["created"].get<std::string>());
    ASSERT_TRUE(created_us.has_value());
    // The first 23 characters run up to the milliseconds, so the expected text is cut and not
    // rounded: 12:30:15.250000 becomes 12:30:15.250. Event 0 has to be the session start for this
    // to hold.
    EXPECT_EQ(*clock.utc_text_ms(store.events(camera.id)[0]["timestamp_ns"].get<std::int64_t>()),
              session["created"].get<std::string>().substr(0, 23) + "+00:00");
}

TEST(SessionClock, ParsesOnlyTheStoredUtcForm) {
    EXPECT_EQ(parse_utc_micros("1970-01-01T00:00:00.000001+00:00"), 1);
    // 1 March 2000 is day 11017 after the epoch, leap day included: 11017 * 86400 + 45015 s for
    // 12:30:15 = 951913815 s, and the fraction adds 250000 microseconds.
    EXPECT_EQ(parse_utc_micros("2000-03-01T12:30:15.250000+00:00"), 951913815250000);
    // Each text breaks one rule: no fraction, a day that does not exist, a space in place of the
    // T, Z in place of the offset, and nothing at all.
    for (const char* text : {"2000-03-01T12:30:15+00:00", "2000-02-30T12:30:15.250000+00:00",
                             "2000-03-01 12:30:15.250000+00:00", "2000-03-01T12:30:15.250000Z", ""}) {
        EXPECT_FALSE(parse_utc_micros(text).has_value()) << text;
    }
}

TEST_F(TrialTableTest, SimulatedSessionKeepsTheProbeOnsetAndTheEngineRanking) {
    const auto rows = session_trial_rows(store, simulated);
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(rows[0][column_of("simulated")], true);
    // Without a camera there is no instruction onset and no encoded response, so those cells are
    // null, while the probe onset is still filled.
    EXPECT_EQ(rows[0][column_of("instruction_onset_ns")], Json());
    EXPECT_EQ(rows[0][column_of("probe_onset_ns")], fixtures::kStartNs);
    EXPECT_EQ(rows[0][column_of("semantic_score")], -0.25);
    EXPECT_EQ(rows[0][column_of("target_rank")], Json()) << "the target is private";
    EXPECT_EQ(rows[0][column_of("pupil_0")], Json());
}

TEST_F(TrialTableTest, CsvOfTwoSessionsReadsBackWithCsvAndPandas) {
    const fs::path table = dir / "out" / "trials.csv";
    // The export does not create missing folders, so the test has to do it first.
    fs::create_directories(table.parent_path());
    const auto written = export_trial_table(store, {camera.id, simulated}, table);
    // The 12 are the rows of the simulated session, which follow the same columns although many of
    // their cells are empty.
    const std::size_t expected = static_cast<std::size_t>(camera.trials + camera.rejected) + 12;
    EXPECT_EQ(written.rows, expected);
    EXPECT_EQ(written.codebook, dir / "out" / "trials.codebook.json");

    const auto [status, output] = read_back(table, expected, 2);
    EXPECT_EQ(status, 0) << output;
    EXPECT_THAT(output, HasSubstr("wall_clock_checked="));
    std::cout << output;

    const std::string text = read_file(table);
    // The CSV opens with the UTF-8 byte order mark, which spreadsheets use to recognise the
    // encoding. The TSV has none, as the next test shows.
    EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    // The apostrophe makes a spreadsheet treat the cell as text instead of running it as a
    // formula.
    EXPECT_THAT(text, HasSubstr(",'=sum,")) << "a formula-like text is defused";
    EXPECT_THAT(read_file(dir / "out" / "README.txt"), HasSubstr("codebook"));
    // A second export adds no second README line.
    export_trial_table(store, {simulated}, dir / "out" / "second.tsv");
    const std::string readme = read_file(dir / "out" / "README.txt");
    EXPECT_EQ(std::count(readme.begin(), readme.end(), '\n'), 1);
}

TEST_F(TrialTableTest, TsvReadsBackAndTheCodebookDescribesEveryColumn) {
    // The upper-case extension must still choose the tab-separated format.
    const fs::path table = dir / "trials.TSV";
    export_trial_table(store, {camera.id}, table);
    const auto [status, output] = read_back(table, static_cast<std::size_t>(camera.trials + camera.rejected), 1);
    EXPECT_EQ(status, 0) << output;
    const std::string text = read_file(table);
    EXPECT_EQ(text.find("\r\n"), std::string::npos);
    EXPECT_EQ(text.substr(0, 10), "session_id");

    const Json codebook = Json::parse(read_file(dir / "trials.codebook.json"));
    const Json& columns = codebook["Columns"];
    ASSERT_EQ(columns.size(), trial_table_columns().size());
    for (const std::string& name : trial_table_columns()) {
        ASSERT_TRUE(columns.contains(name)) << name;
        EXPECT_FALSE(columns[name]["Description"].get<std::string>().empty()) << name;
        // The column's type is the part searched for and the fixed list is the text, so this works
        // as a membership test.
        EXPECT_THAT(std::string("string integer number boolean"), HasSubstr(columns[name]["Type"].get<std::string>()));
    }
    EXPECT_EQ(columns["probe_onset_ns"]["Units"], "ns");
    EXPECT_TRUE(columns["excluded_reason"]["Levels"].contains("attempt_rejected"));
}

TEST_F(TrialTableTest, UnwritableTargetsFailWithOneSentenceAndLeaveNoFile) {
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {dir.path(), "it is a folder"},
        {dir / "missing" / "trials.csv", "does not exist"},
        {fs::path("/proc/tavrin-trials.csv"), "Cannot write /proc/tavrin-trials.csv"},
    };
    for (const auto& [path, sentence] : cases) {
        try {
            export_trial_table(store, {camera.id}, path);
            // ADD_FAILURE records the missing exception and lets the loop go on to the remaining
            // paths.
            ADD_FAILURE() << path;
        } catch (const Error& error) {
            EXPECT_THAT(error.what(), HasSubstr(sentence)) << path;
        }
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));
    // The target is writable this time and the session is what cannot be found, so neither the
    // table nor its codebook may be left behind.
    EXPECT_THROW(export_trial_table(store, {std::string(32, 'a')}, dir / "unknown.csv"), Error);
    EXPECT_FALSE(fs::exists(dir / "unknown.csv"));
    EXPECT_FALSE(fs::exists(dir / "unknown.codebook.json"));
}

TEST_F(TrialTableTest, CellsNeverExceedTheSpreadsheetLimit) {
    std::vector<std::vector<Json>> rows = {{Json(std::string(40000, 'x')), Json("é" + std::string(40000, 'y'))}};
    const std::string text = delimited_table_text({"a", "b"}, rows, TableFormat::Tsv);
    std::size_t longest = 0;
    std::size_t start = 0;
    // Running one step past the end closes the last cell even if no newline follows it. Splitting
    // on tabs and newlines is enough because the test values contain neither.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\t' || text[i] == '\n') {
            longest = std::max(longest, i - start);
            start = i + 1;
        }
    }
    // Lengths are counted in bytes. UTF-8 never uses fewer bytes than characters, so a cell within
    // the limit here is within it in characters as well.
    EXPECT_LE(longest, 32767u);
    EXPECT_THAT(text, HasSubstr("full value in the JSON export"));
}

}  // namespace
