// tavrin-simulate: its options and usage errors, its report's rates and Wilson intervals (checked
// against numbers computed by hand), and the program itself refusing to overwrite.
#include "core/files.hpp"
#include "core/json.hpp"
#include "simulation/tools/simulate_options.hpp"
#include "simulation/tools/simulate_report.hpp"
#include "support/shell_command.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>

using namespace tavrin;

namespace {

// Returns the parser's message, or "accepted" if it took the arguments. No expected message reads
// that way, so a command line that should be refused but is not fails with a readable difference.
// Other exception types pass through and fail the test.
std::string usage_error(const std::vector<std::string>& arguments) {
    try {
        parse_simulate_options(arguments);
    } catch (const SimulateUsageError& error) {
        return error.what();
    }
    return "accepted";
}

SimulatedSession session(SessionOutcome outcome, int probes) {
    SimulatedSession summary;
    summary.target = "sea";
    summary.outcome = outcome;
    // An abstained session gets no prediction, a hit predicts the target itself and a false word
    // predicts something else, so outcome and prediction agree. The seed is not set here; a test
    // that needs it sets it afterwards.
    if (outcome != SessionOutcome::abstained) summary.prediction = outcome == SessionOutcome::hit ? "sea" : "bee";
    summary.probes = probes;
    return summary;
}

using ProgramRun = tavrin::testing::ShellRun;

// Runs the built program with the arguments and returns its exit status and standard error.
ProgramRun run_program(const std::string& arguments) {
    // The order of the redirections matters: standard error is first pointed at the stream that
    // run_shell reads, and then standard output alone is thrown away. The other way round, both
    // would be lost and the message checks would find nothing.
    return tavrin::testing::run_shell(std::string(TAVRIN_SIMULATE_BINARY) + " " + arguments + " 2>&1 >/dev/null");
}

}  // namespace

TEST(SimulateOptionsTest, ValuesInBothFormsAndTheirDefaults) {
    // An empty argument list is a valid command line, so these values are what a plain run of the
    // program uses. The tests further down rely on them where they leave an option out, above all
    // on 100 sessions and seed 1.
    const SimulateOptions defaults = parse_simulate_options({});
    EXPECT_EQ(defaults.words, 512);
    EXPECT_EQ(defaults.sessions, 100);
    EXPECT_EQ(defaults.simulation.seed, 1u);
    EXPECT_EQ(defaults.simulation.strategy, "adaptive");
    EXPECT_EQ(defaults.simulation.max_probes, 60);
    EXPECT_EQ(defaults.simulation.responder, Responder::synthetic_participant);

    // The two spellings, --name=value and --name value, are mixed on purpose, and --force, which
    // takes no value, comes last.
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
    // Choosing window responses changes two other defaults: the strategy goes from adaptive to
    // field and the budget from 60 to 160 probes. The zero effect and the zero idle baseline are
    // accepted values, not signs that the option is missing.
    EXPECT_EQ(windows.simulation.responder, Responder::window_participant);
    EXPECT_EQ(windows.simulation.strategy, "field");
    EXPECT_EQ(windows.simulation.max_probes, 160);
    EXPECT_EQ(windows.simulation.window.participant.effect, 0.0);
    EXPECT_EQ(windows.simulation.window.participant.face.blink_rate_hz, 0.5);
    EXPECT_EQ(windows.simulation.window.idle_baseline_seconds, 0);
    // An explicit budget wins over the one that comes with window responses.
    EXPECT_EQ(parse_simulate_options({"--responses=windows", "--max-probes", "40"}).simulation.max_probes, 40);
    EXPECT_TRUE(parse_simulate_options({"--words", "64", "--help"}).help);
    EXPECT_EQ(parse_simulate_options({"--field-preparation", "whitened"}).simulation.field_preparation, FieldPreparation::whitened);
    EXPECT_EQ(defaults.simulation.field_preparation, FieldPreparation::variance);

    // A shard runs every N-th session of the row from its index; without one, the whole row.
    const auto seeds = [](const std::vector<std::string>& arguments) { return session_seeds(parse_simulate_options(arguments)); };
    // The row has the seeds 100 to 109. Shard 1 of 4 starts at index 1 and takes every fourth
    // session, the indices 1, 5 and 9. A shard 0/1 is the whole row, the same as giving no shard.
    EXPECT_EQ(seeds({"--sessions", "10", "--seed", "100", "--shard", "1/4"}), (std::vector<std::uint64_t>{101, 105, 109}));
    EXPECT_EQ(seeds({"--sessions", "3", "--seed", "7", "--shard=0/1"}), (std::vector<std::uint64_t>{7, 8, 9}));
    EXPECT_EQ(seeds({"--sessions", "3", "--seed", "7"}), (std::vector<std::uint64_t>{7, 8, 9}));
    // Strategies that read windows through a personal model calibrate first: four sessions by
    // default, one model for up to ten search sessions; a shard runs whole participants.
    const SimulateOptions calibrated = parse_simulate_options({"--responses", "windows", "--strategy", "verified", "--sessions", "6"});
    ASSERT_TRUE(calibrated.calibration.has_value());
    // Four calibration sessions is the default. The sessions per participant are capped by the
    // row: six searches were asked for, so one participant takes all six instead of the usual ten.
    EXPECT_EQ(calibrated.calibration->sessions, 4);
    EXPECT_EQ(calibrated.calibration->sessions_per_participant, 6);
    EXPECT_EQ(calibrated.simulation.max_probes, 160);
    // With the default of 100 sessions the cap does not bite and the value is 10.
    EXPECT_EQ(parse_simulate_options({"--responses=windows", "--strategy=adaptive"}).calibration->sessions_per_participant, 10);
    // The field search reads windows without a personal model, so it carries no calibration
    // settings at all. Code that uses them has to test for their presence first.
    EXPECT_FALSE(windows.calibration.has_value());
    const SimulateOptions row = parse_simulate_options({"--responses", "windows", "--strategy", "adaptive", "--sessions", "25", "--seed",
                                                        "100", "--calibration-sessions", "5", "--sessions-per-participant", "10",
                                                        "--shard", "0/2"});
    EXPECT_EQ(row.calibration->sessions, 5);
    // 25 sessions at 10 per participant round up to three participants, the last one with five
    // sessions. Shard 0 of 2 then takes the participants 0 and 2, never part of one.
    EXPECT_EQ(participant_count(row), 3);
    EXPECT_EQ(shard_participants(row), (std::vector<int>{0, 2}));
    // The seeds follow the position in the whole row and not the shard: participant 1 starts at
    // 100 + 1 * 10 = 110, even though this shard does not run it. Participant 2 has the five that
    // remain, 120 to 124.
    EXPECT_EQ(participant_seeds(row, 1).front(), 110u);
    EXPECT_EQ(participant_seeds(row, 2), (std::vector<std::uint64_t>{120, 121, 122, 123, 124}));

    // --merge takes the file names that follow it up to the next option, so --json still gets its
    // own value.
    const SimulateOptions merge = parse_simulate_options({"--merge", "a.json", "b.json", "--json", "c.json", "--force"});
    EXPECT_EQ(merge.merge_paths, (std::vector<std::string>{"a.json", "b.json"}));
    EXPECT_TRUE(merge.force);
}

TEST(SimulateOptionsTest, UsageErrors) {
    // The table pins which complaint comes first. A bad value is reported before an option that
    // does not apply: --effect nan without window responses complains about the number, while
    // --effect 0.4 complains about the response kind. A shard is checked for its form, then its
    // range, then whether it holds anything: the five sessions have the indices 0 to 4, so shard
    // 5/8 is well formed but empty. In the same way 20 sessions make two participants, and shard
    // 2/3 gets neither.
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
        {{"--calibration-sessions", "4"}, "Option --calibration-sessions applies only to --responses windows"},
        {{"--responses", "windows", "--calibration-sessions", "4"},
         "Option --calibration-sessions applies only to strategies that read windows through a personal model; "
         "the field search reads them itself"},
        {{"--responses", "windows", "--strategy", "field", "--sessions-per-participant", "2"},
         "Option --sessions-per-participant applies only to strategies that read windows through a personal model; "
         "the field search reads them itself"},
        {{"--responses", "windows", "--strategy", "verified", "--calibration-sessions", "0"},
         "Option --calibration-sessions must be at least 1"},
        {{"--responses", "windows", "--strategy", "adaptive", "--sessions", "20", "--shard", "2/3"},
         "Shard 2/3 holds no participant of 2"},
        {{"--responses", "windows", "--strength", "0.5"}, "Option --strength applies only to --responses numbers"},
        {{"--pure-noise", "--responses", "windows"},
         "Option --pure-noise applies only to --responses numbers; pure noise in windows is --effect 0"},
        {{"--effect", "0.4"}, "Option --effect applies only to --responses windows"},
        {{"--idle-baseline", "-1", "--responses", "windows"}, "Option --idle-baseline must be at least 0"},
        {{"--field-preparation", "pca"}, "Option --field-preparation must be variance or whitened, not \"pca\""},
        {{"--shard", "3"}, "Option --shard needs I/N, not \"3\""},
        {{"--shard", "4/4"}, "Option --shard needs a shard I/N with 0 <= I < N, not \"4/4\""},
        {{"--shard", "-1/4"}, "Option --shard needs a shard I/N with 0 <= I < N, not \"-1/4\""},
        {{"--shard", "1/0"}, "Option --shard needs a shard I/N with 0 <= I < N, not \"1/0\""},
        {{"--shard", "5/8", "--sessions", "5"}, "Shard 5/8 holds no session of 5"},
        {{"--merge"}, "Option --merge needs the shard reports to combine"},
        {{"--merge", "a.json", "b.json"}, "Option --merge needs --json for the combined report"},
        {{"--merge", "a.json", "--words", "64", "--json", "c.json"},
         "Option --merge takes only --json and --force beside the shard reports"},
    };
    // The full text is compared, since it is what the user sees. Printing the arguments on failure
    // tells which of the rows went wrong.
    for (const auto& [arguments, message] : cases) EXPECT_EQ(usage_error(arguments), message) << ::testing::PrintToString(arguments);
}

// Three hits, one false word and four abstentions in eight sessions; the Wilson bounds were
// computed by hand from p, n and z = 1.959964 (and checked with a separate script).
TEST(SimulateReportTest, RatesCarryTheirWilsonIntervals) {
    // The options still say 100 sessions, but the report is given eight. The rates have to divide
    // by the sessions that are really there: 3 / 8 = 0.375, not 3 / 100.
    SimulateOptions options = parse_simulate_options({"--responses", "windows", "--effect", "0.7"});
    std::vector<SimulatedSession> sessions{session(SessionOutcome::hit, 40),       session(SessionOutcome::abstained, 160),
                                         session(SessionOutcome::hit, 52),       session(SessionOutcome::false_word, 90),
                                         session(SessionOutcome::abstained, 160), session(SessionOutcome::hit, 61),
                                         session(SessionOutcome::abstained, 160), session(SessionOutcome::abstained, 158)};
    const Json report = simulation_report(options, sessions, 12.5);
    EXPECT_EQ(report["hit_rate"]["count"], 3);
    EXPECT_DOUBLE_EQ(report["hit_rate"]["rate"].get<double>(), 0.375);
    // A Wilson interval is not centred on the rate but pulled towards one half: these two bounds
    // have their middle at about 0.416, although the rate is 0.375. For the four abstentions in
    // eight the interval is symmetric about 0.5, so its two bounds add up to 1.
    EXPECT_NEAR(report["hit_rate"]["ci95"][0].get<double>(), 0.136844285824, 1e-9);
    EXPECT_NEAR(report["hit_rate"]["ci95"][1].get<double>(), 0.694257605397, 1e-9);
    EXPECT_NEAR(report["false_word_rate"]["ci95"][0].get<double>(), 0.022417491450, 1e-9);
    EXPECT_NEAR(report["false_word_rate"]["ci95"][1].get<double>(), 0.470888182213, 1e-9);
    EXPECT_NEAR(report["abstention_rate"]["ci95"][0].get<double>(), 0.215216062214, 1e-9);
    EXPECT_NEAR(report["abstention_rate"]["ci95"][1].get<double>(), 0.784783937786, 1e-9);
    // Sorted, the probes are 40, 52, 61, 90, 158, 160, 160, 160. Abstained sessions count as well,
    // and with an even number of sessions the two middle values are averaged.
    EXPECT_EQ(report["median_probes"], 124.0);  // (90 + 158) / 2
    EXPECT_EQ(report["respondent"]["kind"], "window_participant");
    EXPECT_EQ(report["respondent"]["effect"], 0.7);
    EXPECT_EQ(report["per_session"][3]["outcome"], "false_word");
    const std::string table = format_report(report);
    // The table rounds to three decimals and shows the count beside the rate. The search text
    // includes the column spacing, so a change of the layout has to be made here too.
    EXPECT_NE(table.find("hit rate          0.375   [0.137, 0.694]   3 / 8"), std::string::npos) << table;
    EXPECT_NE(table.find("response windows, effect 0.70"), std::string::npos) << table;
}

// Calibrated shards hold whole participants: merged, the participants come in index order with
// their counts; a shard of other calibration settings is another row.
TEST(SimulateReportTest, CalibratedShardsMergeByParticipant) {
    const auto shard = [](const std::string& index, const std::string& calibration_sessions, bool promoted) {
        const SimulateOptions options = parse_simulate_options({"--responses", "windows", "--strategy", "verified", "--sessions", "2",
                                                                "--sessions-per-participant", "1", "--calibration-sessions",
                                                                calibration_sessions, "--shard", index + "/2"});
        const int participant = std::stoi(index);
        SimulatedSession summary = session(promoted ? SessionOutcome::hit : SessionOutcome::abstained, promoted ? 80 : 0);
        // With the default seed of 1, participant 0 gets seed 1 and participant 1 gets seed 2. The
        // merge can tell the sessions apart and order them by these seeds.
        summary.seed = participant_seeds(options, participant).front();
        // A participant without a promoted model was not searched: the record then carries a
        // reason, and its session abstained after 0 probes. Both branches are wrapped in Json
        // because a conditional expression needs one common type.
        const Json record{{"participant", participant}, {"promoted", promoted}, {"searched", promoted},
                          {"channels", Json::object()}, {"no_search_reason", promoted ? Json(nullptr) : Json("refused")}};
        return calibrated_report(options, {record}, {summary}, 1.0);
    };
    // The shards are passed in reverse, so participant 0 comes first in the result only if the
    // merge sorts them. Just one of the two was promoted and searched, so these counts have to be
    // added up from the shards and cannot be taken from one report.
    const Json merged = merge_reports({shard("1", "4", false), shard("0", "4", true)});
    EXPECT_EQ(merged["participants"], 2);
    EXPECT_EQ(merged["models_promoted"], 1);
    EXPECT_EQ(merged["participants_searched"], 1);
    EXPECT_EQ(merged["per_participant"][0]["participant"], 0);
    EXPECT_EQ(merged["per_session"][1]["seed"], 2);
    EXPECT_EQ(merged["hit_rate"]["count"], 1);
    EXPECT_NE(format_report(merged).find("2 participants, 1 models promoted, 1 searched"), std::string::npos);
    // The shards fit together and differ only in calibrating with 4 or 5 sessions. That alone
    // makes them different rows, since their models did not learn from the same amount of data.
    EXPECT_THROW(merge_reports({shard("1", "4", false), shard("0", "5", true)}), SimulateUsageError);
}

TEST(SimulateProgramTest, UsageErrorsExitWithTwoAndOutputIsNeverOverwrittenUnasked) {
    // Exit status 2 stands for a command line that cannot be used, and the usage text goes to
    // standard error along with the reason. Status 1, further down, is for a valid command line
    // that cannot be carried out.
    const ProgramRun usage = run_program("--sessions 0");
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.output.find("usage: tavrin-simulate"), std::string::npos);
    EXPECT_NE(usage.output.find("Option --sessions must be at least 1"), std::string::npos);
    const ProgramRun numbers = run_program("--calibration-sessions 4");
    EXPECT_EQ(numbers.status, 2);
    EXPECT_NE(numbers.output.find("Option --calibration-sessions applies only to --responses windows"), std::string::npos);

    TempDir folder;
    const auto path = folder.path() / "summary.json";
    // The file exists before the run and --force is not given. Its content is read again
    // afterwards, because a refusal that had already emptied the file would still return the right
    // status and message.
    write_file_atomic(path, "keep me\n");
    const ProgramRun refused = run_program("--words 32 --sessions 1 --json " + path.string());
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.output.find("Refusing to overwrite"), std::string::npos) << refused.output;
    EXPECT_EQ(read_file(path), "keep me\n");

    // The folder "absent" is never created. The program names the problem itself and does not
    // create the folder for the user.
    const ProgramRun missing_folder = run_program("--words 32 --sessions 1 --json " + (folder.path() / "absent" / "s.json").string());
    EXPECT_EQ(missing_folder.status, 1);
    EXPECT_NE(missing_folder.output.find("its folder does not exist or is not writable"), std::string::npos);
}

// Shards of a row run apart and merged give the row run whole: the same sessions in seed order
// and the same counts. Shards of another setting, or holding a session twice, are refused with
// a sentence and exit status 2, and nothing is written.
TEST(SimulateProgramTest, ShardsMergeIntoTheWholeRow) {
    TempDir folder;
    // Small numbers keep the runs short, and the fixed seed makes them repeatable: the sessions
    // have the seeds 40 to 44 whether they run together or in shards.
    const std::string row = "--words 32 --sessions 5 --seed 40 --max-probes 20 --strength 0.3 --threads 1";
    const auto path = [&](const std::string& name) { return (folder.path() / name).string(); };
    ASSERT_EQ(run_program(row + " --json " + path("whole.json")).status, 0);
    ASSERT_EQ(run_program(row + " --shard 0/2 --json " + path("s0.json")).status, 0);
    ASSERT_EQ(run_program(row + " --shard 1/2 --json " + path("s1.json")).status, 0);
    const Json shard = parse_json(read_file(path("s1.json")));
    // Shard 1 of 2 holds the indices 1 and 3, so there are two sessions with the seeds 41 and 43.
    // The field "sessions" counts what the shard ran, not the five of the row.
    EXPECT_EQ(shard["sessions"], 2);
    EXPECT_EQ(shard["shard"], (Json{{"index", 1}, {"count", 2}}));
    EXPECT_EQ(shard["per_session"][1]["seed"], 43);

    // Shard 1 is named before shard 0, so the equality below also shows that the merge puts the
    // sessions back in seed order.
    const ProgramRun merged = run_program("--merge " + path("s1.json") + " " + path("s0.json") + " --json " + path("merged.json"));
    ASSERT_EQ(merged.status, 0) << merged.output;
    const Json whole = parse_json(read_file(path("whole.json")));
    const Json combined = parse_json(read_file(path("merged.json")));
    EXPECT_EQ(combined["per_session"], whole["per_session"]);
    // The comparison is by key, as the two reports are not equal as a whole: the merged one also
    // records how many reports it came from. A merged report no longer carries a shard entry.
    for (const char* key : {"sessions", "hit_rate", "false_word_rate", "abstention_rate", "target_ranked_first", "median_probes",
                            "strategy", "respondent", "row_sessions"}) {
        EXPECT_EQ(combined[key], whole[key]) << key;
    }
    EXPECT_EQ(combined["merged_reports"], 2);
    EXPECT_FALSE(combined.contains("shard"));

    // The row already sets --strength 0.3, and the later 0.5 has to win. If it did not, this shard
    // would fit shard 0 and the merge below would succeed.
    ASSERT_EQ(run_program(row + " --strength 0.5 --shard 1/2 --json " + path("other.json")).status, 0);
    // The second pair has equal settings, since being a shard is not one of them, so the overlap
    // itself is what gets refused. Shard 0 holds 40, 42 and 44, and 40 is the first seed that both
    // files share.
    const std::vector<std::pair<std::string, std::string>> refused{
        {path("s0.json") + " " + path("other.json"), "The reports to merge were run with different settings"},
        {path("s0.json") + " " + path("whole.json"), "The reports to merge hold the session of seed 40 twice"},
    };
    for (const auto& [files, message] : refused) {
        const ProgramRun run = run_program("--merge " + files + " --json " + path("refused.json"));
        EXPECT_EQ(run.status, 2) << run.output;
        EXPECT_NE(run.output.find(message), std::string::npos) << run.output;
        // A refused merge must leave no file behind, not even an empty one. The same path is used
        // for each refusal, so a file left by one would also trip the later checks.
        EXPECT_FALSE(std::filesystem::exists(path("refused.json")));
    }
    // This is valid JSON without the fields of a report, so it has to be recognised by its
    // content. It gives exit status 1 and not 2: the command line is fine, the file is not.
    write_file_atomic(path("other.json"), "{\"sessions\": 3}\n");
    const ProgramRun foreign = run_program("--merge " + path("s0.json") + " " + path("other.json") + " --json " + path("refused.json"));
    EXPECT_EQ(foreign.status, 1);
    EXPECT_NE(foreign.output.find("A file to merge is not a tavrin-simulate report"), std::string::npos) << foreign.output;
    EXPECT_FALSE(std::filesystem::exists(path("refused.json")));
}

// A small seeded run of the Bayesian search against a clear participant: the summary's counts are
// those of its sessions, and each rate carries the Wilson interval of its count out of five.
TEST(SimulateProgramTest, SmallSeededRunSummarisesItsSessions) {
    TempDir folder;
    const auto path = folder.path() / "summary.json";
    // An old file is put in place first, so that the run can succeed only if --force really
    // replaces it.
    write_file_atomic(path, "old\n");
    const ProgramRun run = run_program("--words 32 --sessions 5 --seed 3 --max-probes 30 --json " + path.string() + " --force");
    ASSERT_EQ(run.status, 0) << run.output;
    const Json report = parse_json(read_file(path));
    // The size is asserted before the counts are used: with exactly five sessions a count lies
    // between 0 and 5 and is a valid index into the six pairs of bounds below.
    ASSERT_EQ(report["per_session"].size(), 5u);
    // Wilson bounds of k of 5, computed by hand.
    const std::vector<std::array<double, 2>> wilson{{0.0, 0.434482464783},          {0.036224108632, 0.624465370237},
                                                    {0.117620774233, 0.769275718724}, {0.230724281276, 0.882379225767},
                                                    {0.375534629763, 0.963775891368}, {0.565517535217, 1.0}};
    int total = 0;
    for (const auto& [key, outcome] : std::vector<std::pair<std::string, std::string>>{
             {"hit_rate", "hit"}, {"false_word_rate", "false_word"}, {"abstention_rate", "abstained"}}) {
        // The expected count is taken from the sessions listed in the report and not from a fixed
        // number, so this checks that the summary agrees with its own list. The count then picks
        // the interval: with 5 hits the hit rate uses the last pair, 0.566 to 1, and the other two
        // rates the first, 0 to 0.434.
        int count = 0;
        for (const auto& entry : report["per_session"]) count += entry["outcome"] == outcome;
        total += count;
        EXPECT_EQ(report[key]["count"], count) << key;
        EXPECT_DOUBLE_EQ(report[key]["rate"].get<double>(), count / 5.0) << key;
        EXPECT_NEAR(report[key]["ci95"][0].get<double>(), wilson[static_cast<std::size_t>(count)][0], 1e-9) << key;
        EXPECT_NEAR(report[key]["ci95"][1].get<double>(), wilson[static_cast<std::size_t>(count)][1], 1e-9) << key;
    }
    // The three outcomes exclude each other and together cover each session. A session with some
    // other outcome would be missed by all three counts and show up here.
    EXPECT_EQ(total, 5);
    // A clear participant on 32 words is found in every session.
    EXPECT_EQ(report["hit_rate"]["count"], 5);
    // The seeds run on from --seed 3, so the fifth session has seed 7. With its own seed, one
    // session of a row can be run again alone.
    EXPECT_EQ(report["per_session"][0]["seed"], 3);
    EXPECT_EQ(report["per_session"][4]["seed"], 7);
}
