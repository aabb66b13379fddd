// tavrin-simulate: its options and usage errors, its report's rates and Wilson intervals (checked
// against numbers computed by hand), and the program itself refusing to overwrite.
#include "core/files.hpp"
#include "core/json.hpp"
#include "simulation/tools/simulate_options.hpp"
#include "simulation/tools/simulate_report.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

using namespace tavrin;

namespace {

std::string usage_error(const std::vector<std::string>& arguments) {
    try {
        parse_simulate_options(arguments);
    } catch (const SimulateUsageError& error) {
        return error.what();
    }
    return "accepted";
}

SessionSummary session(SessionOutcome outcome, int probes) {
    SessionSummary summary;
    summary.target = "sea";
    summary.outcome = outcome;
    if (outcome != SessionOutcome::abstained) summary.prediction = outcome == SessionOutcome::hit ? "sea" : "bee";
    summary.probes = probes;
    return summary;
}

struct ProgramRun {
    int status = -1;
    std::string output;
};

// Runs the built program with the arguments and returns its exit status and standard error.
ProgramRun run_program(const std::string& arguments) {
    const std::string command = std::string(TAVRIN_SIMULATE_BINARY) + " " + arguments + " 2>&1 >/dev/null";
    ProgramRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) run.output += buffer;
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

}  // namespace

TEST(SimulateOptionsTest, ValuesInBothFormsAndTheirDefaults) {
    const SimulateOptions defaults = parse_simulate_options({});
    EXPECT_EQ(defaults.words, 512);
    EXPECT_EQ(defaults.sessions, 100);
    EXPECT_EQ(defaults.simulation.seed, 1u);
    EXPECT_EQ(defaults.simulation.strategy, "adaptive");
    EXPECT_EQ(defaults.simulation.max_probes, 60);
    EXPECT_EQ(defaults.simulation.responder, Responder::synthetic_participant);

    const SimulateOptions numbers = parse_simulate_options({"--strategy=letter", "--words", "64", "--strength", "0.3", "--noise=0.4",
                                                            "--seed", "9", "--json", "out.json", "--force"});
    EXPECT_EQ(numbers.simulation.strategy, "letter");
    EXPECT_EQ(numbers.words, 64);
    EXPECT_EQ(numbers.simulation.participant.semantic_strength, 0.3);
    EXPECT_EQ(numbers.simulation.participant.noise_sigma, 0.4);
    EXPECT_EQ(numbers.simulation.seed, 9u);
    EXPECT_EQ(numbers.json_path, "out.json");
    EXPECT_TRUE(numbers.force);
    EXPECT_EQ(parse_simulate_options({"--pure-noise"}).simulation.responder, Responder::pure_noise);

    // Window responses run the field search with the camera protocol's budget unless told otherwise.
    const SimulateOptions windows = parse_simulate_options({"--responses", "windows", "--effect", "0", "--blink-rate=0.5",
                                                            "--idle-baseline", "0"});
    EXPECT_EQ(windows.simulation.responder, Responder::window_participant);
    EXPECT_EQ(windows.simulation.strategy, "field");
    EXPECT_EQ(windows.simulation.max_probes, 160);
    EXPECT_EQ(windows.simulation.window.participant.effect, 0.0);
    EXPECT_EQ(windows.simulation.window.participant.face.blink_rate_hz, 0.5);
    EXPECT_EQ(windows.simulation.window.idle_baseline_seconds, 0);
    EXPECT_EQ(parse_simulate_options({"--responses=windows", "--max-probes", "40"}).simulation.max_probes, 40);
    EXPECT_TRUE(parse_simulate_options({"--words", "64", "--help"}).help);
}

TEST(SimulateOptionsTest, UsageErrors) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"--wrods", "3"}, "Unknown option: --wrods"},
        {{"--words"}, "Option --words needs a value"},
        {{"--words", "1"}, "Option --words must be at least 2"},
        {{"--sessions", "ten"}, "Option --sessions needs a number, not \"ten\""},
        {{"--seed", "-1"}, "Option --seed needs a number, not \"-1\""},
        {{"--strength", "-0.2"}, "Option --strength must be a non-negative number"},
        {{"--noise", "0"}, "Option --noise must be positive"},
        {{"--effect", "nan"}, "Option --effect must be a non-negative number"},
        {{"--responses", "frames"}, "Option --responses must be numbers or windows, not \"frames\""},
        {{"--responses", "windows", "--strategy", "adaptive"}, "Window responses need --strategy field"},
        {{"--responses", "windows", "--strength", "0.5"}, "Option --strength applies only to --responses numbers"},
        {{"--pure-noise", "--responses", "windows"},
         "Option --pure-noise applies only to --responses numbers; pure noise in windows is --effect 0"},
        {{"--effect", "0.4"}, "Option --effect applies only to --responses windows"},
        {{"--idle-baseline", "-1", "--responses", "windows"}, "Option --idle-baseline must be at least 0"},
    };
    for (const auto& [arguments, message] : cases) EXPECT_EQ(usage_error(arguments), message) << ::testing::PrintToString(arguments);
}

// Three hits, one false word and four abstentions in eight sessions; the Wilson bounds were
// computed by hand from p, n and z = 1.959964 (and checked with a separate script).
TEST(SimulateReportTest, RatesCarryTheirWilsonIntervals) {
    SimulateOptions options = parse_simulate_options({"--responses", "windows", "--effect", "0.7"});
    std::vector<SessionSummary> sessions{session(SessionOutcome::hit, 40),       session(SessionOutcome::abstained, 160),
                                         session(SessionOutcome::hit, 52),       session(SessionOutcome::false_word, 90),
                                         session(SessionOutcome::abstained, 160), session(SessionOutcome::hit, 61),
                                         session(SessionOutcome::abstained, 160), session(SessionOutcome::abstained, 158)};
    const Json report = simulation_report(options, sessions, 12.5);
    EXPECT_EQ(report["hit_rate"]["count"], 3);
    EXPECT_DOUBLE_EQ(report["hit_rate"]["rate"].get<double>(), 0.375);
    EXPECT_NEAR(report["hit_rate"]["ci95"][0].get<double>(), 0.136844285824, 1e-9);
    EXPECT_NEAR(report["hit_rate"]["ci95"][1].get<double>(), 0.694257605397, 1e-9);
    EXPECT_NEAR(report["false_word_rate"]["ci95"][0].get<double>(), 0.022417491450, 1e-9);
    EXPECT_NEAR(report["false_word_rate"]["ci95"][1].get<double>(), 0.470888182213, 1e-9);
    EXPECT_NEAR(report["abstention_rate"]["ci95"][0].get<double>(), 0.215216062214, 1e-9);
    EXPECT_NEAR(report["abstention_rate"]["ci95"][1].get<double>(), 0.784783937786, 1e-9);
    EXPECT_EQ(report["median_probes"], 124.0);  // (90 + 158) / 2
    EXPECT_EQ(report["respondent"]["kind"], "window_participant");
    EXPECT_EQ(report["respondent"]["effect"], 0.7);
    EXPECT_EQ(report["per_session"][3]["outcome"], "false_word");
    const std::string table = format_report(report);
    EXPECT_NE(table.find("hit rate          0.375   [0.137, 0.694]   3 / 8"), std::string::npos) << table;
    EXPECT_NE(table.find("response windows, effect 0.70"), std::string::npos) << table;
}

TEST(SimulateProgramTest, UsageErrorsExitWithTwoAndOutputIsNeverOverwrittenUnasked) {
    const ProgramRun usage = run_program("--sessions 0");
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.output.find("usage: tavrin-simulate"), std::string::npos);
    EXPECT_NE(usage.output.find("Option --sessions must be at least 1"), std::string::npos);

    TempDir folder;
    const auto path = folder.path() / "summary.json";
    write_file_atomic(path, "keep me\n");
    const ProgramRun refused = run_program("--words 32 --sessions 1 --json " + path.string());
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("Refusing to overwrite"), std::string::npos) << refused.output;
    EXPECT_EQ(read_file(path), "keep me\n");

    const ProgramRun missing_folder = run_program("--words 32 --sessions 1 --json " + (folder.path() / "absent" / "s.json").string());
    EXPECT_EQ(missing_folder.status, 1);
    EXPECT_NE(missing_folder.output.find("its folder does not exist or is not writable"), std::string::npos);
}

// A small seeded run of the Bayesian search against a clear participant: the summary's counts are
// those of its sessions, and each rate carries the Wilson interval of its count out of five.
TEST(SimulateProgramTest, SmallSeededRunSummarisesItsSessions) {
    TempDir folder;
    const auto path = folder.path() / "summary.json";
    write_file_atomic(path, "old\n");
    const ProgramRun run = run_program("--words 32 --sessions 5 --seed 3 --max-probes 30 --json " + path.string() + " --force");
    ASSERT_EQ(run.status, 0) << run.output;
    const Json report = parse_json(read_file(path));
    ASSERT_EQ(report["per_session"].size(), 5u);
    // Wilson bounds of k of 5, computed by hand.
    const std::vector<std::array<double, 2>> wilson{{0.0, 0.434482464783},          {0.036224108632, 0.624465370237},
                                                    {0.117620774233, 0.769275718724}, {0.230724281276, 0.882379225767},
                                                    {0.375534629763, 0.963775891368}, {0.565517535217, 1.0}};
    int total = 0;
    for (const auto& [key, outcome] : std::vector<std::pair<std::string, std::string>>{
             {"hit_rate", "hit"}, {"false_word_rate", "false_word"}, {"abstention_rate", "abstained"}}) {
        int count = 0;
        for (const auto& entry : report["per_session"]) count += entry["outcome"] == outcome;
        total += count;
        EXPECT_EQ(report[key]["count"], count) << key;
        EXPECT_DOUBLE_EQ(report[key]["rate"].get<double>(), count / 5.0) << key;
        EXPECT_NEAR(report[key]["ci95"][0].get<double>(), wilson[static_cast<std::size_t>(count)][0], 1e-9) << key;
        EXPECT_NEAR(report[key]["ci95"][1].get<double>(), wilson[static_cast<std::size_t>(count)][1], 1e-9) << key;
    }
    EXPECT_EQ(total, 5);
    // A clear participant on 32 words is found in every session.
    EXPECT_EQ(report["hit_rate"]["count"], 5);
    EXPECT_EQ(report["per_session"][0]["seed"], 3);
    EXPECT_EQ(report["per_session"][4]["seed"], 7);
}
