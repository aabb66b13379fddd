// tavrin --redecode: a stored session re-decoded without a display, the record kept with the
// session and written to --out, and the command line's refusals.
#include "app/command_line.hpp"
#include "core/files.hpp"
#include "reanalysis/derived_records.hpp"
#include "reanalysis/stored_window_session.hpp"
#include "support/tavrin_process.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

using namespace tavrin;
namespace fs = std::filesystem;

// Checks both directions of the dependency: --redecode is refused without --strategy or --out, and
// --strategy is refused without --redecode. --model and --samples may be left out, as the first
// two refusals complain only about the required pair.
TEST(RedecodeCommandLine, TakesItsOptionsTogetherOrNotAtAll) {
    const CommandLine line = parse_command_line(
        {"--redecode", std::string(32, 'b'), "--strategy", "field", "--model=m", "--samples", "reextracted", "--out", "r.json"});
    EXPECT_EQ(line.redecode, std::string(32, 'b'));
    EXPECT_EQ(line.strategy, "field");
    EXPECT_EQ(line.model, "m");
    EXPECT_EQ(line.samples, "reextracted");
    EXPECT_EQ(line.out, "r.json");
    // The last row satisfies the required options so that the parser gets as far as the value of
    // --samples, and its sentence must list the permitted choices in this order.
    const std::vector<std::pair<std::vector<std::string>, std::string>> refusals{
        {{"--redecode", "s", "--out", "r.json"}, "--redecode requires --strategy and --out"},
        {{"--redecode", "s", "--strategy", "field"}, "--redecode requires --strategy and --out"},
        {{"--strategy", "field"}, "--strategy, --model, --samples and --out belong to --redecode"},
        {{"--redecode", "s", "--strategy", "field", "--out", "r", "--samples", "video"},
         "argument --samples: invalid choice: 'video' (choose from 'windows', 'stored', 'reextracted')"},
    };
    for (const auto& [arguments, message] : refusals) {
        try {
            parse_command_line(arguments);
            ADD_FAILURE() << message;
        } catch (const UsageError& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
}

// Stores a session, re-decodes it in a separate process, then repeats the same command. The first
// run must leave the record twice, in the session folder and at --out; the second must change
// neither count nor status in its favour.
TEST(RedecodeProcess, ReDecodesWithoutADisplayAndNeverOverwrites) {
    TempDir folder;
    const fs::path data = folder / "data";
    std::string id;
    {
        // The store lives only in this block, so it is closed before the executable opens the same
        // data directory. The id is declared outside because the arguments below need it.
        ResearchStore store(data);
        id = fixtures::store_window_session(store, store.create_participant(), fixtures::short_field_protocol(20));
    }
    const fs::path out = folder / "result.json";
    const QStringList arguments{"--data-dir", QString::fromStdString(data.string()), "--redecode", QString::fromStdString(id),
                                "--strategy", "adaptive", "--out", QString::fromStdString(out.string())};
    tavrin::testing::TavrinProcess how;
    how.display = tavrin::testing::Display::None;
    how.home = folder.path();
    const auto first = tavrin::testing::run_tavrin(arguments, how);
    ASSERT_EQ(first.status, 0) << first.err;
    // rfind with position 0 can match only at the very start, so this tests for a prefix without
    // fixing the rest of the line.
    EXPECT_EQ(first.out.rfind("Re-decoded session " + id + " with adaptive: ", 0), 0u) << first.out;
    const Json result = parse_json(read_file(out));
    EXPECT_EQ(result["kind"], "redecoding");
    EXPECT_EQ(result["strategy"], "adaptive");
    EXPECT_EQ(result["session_id"], id);
    const auto kept = redecodings(data / "sessions" / id);
    ASSERT_EQ(kept.size(), 1u);
    // The same record_id ties the copy in the session folder to the file at --out, so they are one
    // record and not two separate results.
    EXPECT_EQ(kept.front()["record_id"], result["record_id"]);

    const auto again = tavrin::testing::run_tavrin(arguments, how);
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("already exists; choose another --out."), std::string::npos) << again.err;
    // Still one record: a run refused because of its --out must not leave a second one in the
    // session folder.
    EXPECT_EQ(redecodings(data / "sessions" / id).size(), 1u);

    // A command line that cannot be accepted ends with 2, which a script can tell apart from the 1
    // of a valid request that was refused.
    const auto usage = tavrin::testing::run_tavrin({"--redecode", QString::fromStdString(id)}, how);
    EXPECT_EQ(usage.status, 2);
}
