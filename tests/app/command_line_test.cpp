/*
 * Checks how command-line arguments become a CommandLine or a UsageError, and what two startup
 * helpers do. The parser tests need no window, camera or data directory, since they pass argument
 * lists straight to parse_command_line and read the fields back. Refusals are kept as tables of
 * arguments and the exact sentence expected, so changing the wording of an error means changing
 * its row. The startup tests cover the thread variables in the process environment and the
 * one-line JSON written for a failure.
 */
#include "app/command_line.hpp"
#include "app/startup.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using namespace tavrin;

// Mixes "--name value" with "--name=value" in one call. The values 600 and 5 are the two ends of
// the permitted range and must be accepted, while leaving the option out gives 7.5.
TEST(CommandLineTest, AcceptsEveryOptionInBothSpellings) {
    const CommandLine line = parse_command_line({"--smoke-test", "a.json", "--data-dir=d", "--gui-smoke", "g.json",
                                                 "--camera-check-seconds", "600", "--camera-diagnostic", "c.json"});
    EXPECT_EQ(line.smoke_test, "a.json");
    EXPECT_EQ(line.data_dir, "d");
    EXPECT_EQ(line.gui_smoke, "g.json");
    EXPECT_EQ(line.camera_diagnostic, "c.json");
    EXPECT_EQ(line.camera_check_seconds, 600.0);
    EXPECT_EQ(parse_command_line({}).camera_check_seconds, 7.5);
    EXPECT_EQ(parse_command_line({"--camera-check-seconds", "5"}).camera_check_seconds, 5.0);
    const CommandLine live = parse_command_line({"--live-camera-smoke", "r.json", "--camera-name", "Cam", "--consent-camera"});
    EXPECT_TRUE(live.consent_camera);
    EXPECT_EQ(live.camera_name, "Cam");
    // A request for help wins over an unknown option, even one that comes first: "--bogus" would
    // otherwise be refused as unrecognized.
    EXPECT_TRUE(parse_command_line({"--bogus", "-h"}).help);
}

TEST(CommandLineTest, RefusalsCarryTheirSentences) {
    // Several rows guard edge cases. "nan" compares false with both limits, so a plain "below 5 or
    // above 600" test would let it through. "-3" starts with a dash but still counts as a value
    // and reaches the range check, whereas "--data-dir" after "--smoke-test" is not taken as its
    // value. An empty path is refused in both spellings.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"--camera-check-seconds", "4.9"}, "Camera check duration must be between 5 and 600 seconds"},
        {{"--camera-check-seconds", "600.5"}, "Camera check duration must be between 5 and 600 seconds"},
        {{"--camera-check-seconds", "nan"}, "Camera check duration must be between 5 and 600 seconds"},
        {{"--camera-check-seconds", "-3"}, "Camera check duration must be between 5 and 600 seconds"},
        {{"--camera-check-seconds", "soon"}, "argument --camera-check-seconds: invalid float value: 'soon'"},
        {{"--live-camera-smoke", "r.json", "--camera-name", "Cam"}, "Live camera checks require --consent-camera and an explicit --camera-name"},
        {{"--live-camera-smoke", "r.json", "--consent-camera", "--camera-name", ""}, "Live camera checks require --consent-camera and an explicit --camera-name"},
        {{"--data-dir"}, "argument --data-dir: expected one argument"},
        {{"--data-dir", ""}, "argument --data-dir: the data directory path is empty"},
        {{"--data-dir="}, "argument --data-dir: the data directory path is empty"},
        {{"--smoke-test", "--data-dir", "x"}, "argument --smoke-test: expected one argument"},
        {{"--frobnicate", "x"}, "unrecognized arguments: --frobnicate x"},
        {{"--consent-camera=yes"}, "argument --consent-camera: ignored explicit argument 'yes'"},
    };
    for (const auto& [arguments, message] : cases) {
        try {
            parse_command_line(arguments);
            // Reached only when nothing was thrown. ADD_FAILURE does not stop the loop, so the
            // remaining rows are still tried.
            ADD_FAILURE() << message;
        } catch (const UsageError& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
}

TEST(CommandLineTest, UsageNamesEveryOptionInOrder) {
    const std::string usage = help_text("tavrin");
    EXPECT_NE(usage.find("Tavrin local research platform"), std::string::npos);
    std::size_t at = 0;
    for (const char* name : {"--smoke-test RESULT_JSON", "--gui-smoke RESULT_JSON", "--data-dir DATA_DIR",
                             "--camera-diagnostic RESULT_JSON", "--collection-smoke RESULT_JSON",
                             "--live-camera-smoke RESULT_JSON", "--camera-name CAMERA_NAME",
                             "--camera-check-seconds CAMERA_CHECK_SECONDS", "--consent-camera"}) {
        // Each search starts where the previous name was found, which is what checks the order: a
        // name standing earlier in the text is not found again and gives npos. The fatal check
        // below keeps npos from becoming the next starting point.
        const auto found = usage.find(name, at);
        ASSERT_NE(found, std::string::npos) << name;
        at = found;
    }
}

TEST(CommandLineTest, ExportOptionsNeedTheirSessionChoice) {
    const CommandLine trials = parse_command_line({"--export-trials", "out.tsv", "--all"});
    EXPECT_EQ(trials.export_trials, "out.tsv");
    EXPECT_TRUE(trials.all_sessions);
    EXPECT_FALSE(trials.consent_camera);
    const CommandLine xdf = parse_command_line({"--export-xdf=s.xdf", "--session", "abc"});
    EXPECT_EQ(xdf.export_xdf, "s.xdf");
    EXPECT_EQ(xdf.session, "abc");
    // A trial table takes exactly one of --session and --all, so giving neither and giving both
    // are refused with the same sentence. An XDF file holds one session, so --all does not replace
    // --session there.
    const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
        {{"--export-trials", "out.csv"}, "--export-trials needs either --session SESSION_ID or --all"},
        {{"--export-trials", "out.csv", "--all", "--session", "abc"}, "--export-trials needs either --session SESSION_ID or --all"},
        {{"--export-xdf", "out.xdf"}, "--export-xdf needs --session SESSION_ID"},
        {{"--export-xdf", "out.xdf", "--all"}, "--export-xdf needs --session SESSION_ID"},
    };
    for (const auto& [arguments, message] : refused) {
        try {
            parse_command_line(arguments);
            ADD_FAILURE() << message;
        } catch (const UsageError& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
}

TEST(StartupTest, ThreadDefaultsKeepUserValues) {
    ::setenv("OMP_NUM_THREADS", "8", 1);
    ::unsetenv("OPENBLAS_NUM_THREADS");
    ::unsetenv("MKL_NUM_THREADS");
    // Starts from one variable set to 8 and two removed. The value that was set must survive, and
    // the two missing ones must become "2".
    apply_thread_defaults();
    EXPECT_STREQ(std::getenv("OMP_NUM_THREADS"), "8");
    EXPECT_STREQ(std::getenv("OPENBLAS_NUM_THREADS"), "2");
    EXPECT_STREQ(std::getenv("MKL_NUM_THREADS"), "2");
}

TEST(StartupTest, FailureDocumentIsOneAsciiLine) {
    EXPECT_EQ(failure_document("caf\xc3\xa9 closed"), R"({"status":"failed","error":"caf\u00e9 closed"})");
}
