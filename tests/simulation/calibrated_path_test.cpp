// The calibrated path of tavrin-simulate: calibration sessions of a simulated face recorded in a
// research store, the trainer and the registry's promotion rule, then searches that read every
// window through the promoted model. One participant, one search session, a small vocabulary.
#include "core/files.hpp"
#include "core/json.hpp"
#include "experiments/session_setup.hpp"
#include "support/shell_command.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

using namespace tavrin;

namespace {

struct CalibratedRun {
    int status = -1;
    std::string output;
    Json report;
};

// Runs the built program on one participant's calibrated row and reads its JSON report.
CalibratedRun run_calibrated(const std::string& arguments) {
    TempDir folder;
    const auto path = folder.path() / "row.json";
    const std::string command = std::string(TAVRIN_SIMULATE_BINARY) + " --responses windows --words 64 --sessions 1 --threads 1 " +
                                arguments + " --json " + path.string() + " 2>&1";
    const tavrin::testing::ShellRun shell = tavrin::testing::run_shell(command);
    CalibratedRun run;
    run.status = shell.status;
    run.output = shell.output;
    if (std::filesystem::exists(path)) run.report = parse_json(read_file(path));
    return run;
}

}  // namespace

// A strong response: the model is eligible on the recognition channel, promoted as the first
// eligible model, and the adaptive search that reads windows through it reports the target.
TEST(CalibratedPathTest, StrongResponseIsLearntAndTheTargetReported) {
    const CalibratedRun run = run_calibrated("--strategy adaptive --effect 3 --seed 5 --max-probes 60");
    ASSERT_EQ(run.status, 0) << run.output;
    const Json& report = run.report;
    EXPECT_EQ(report["calibration"]["sessions"], 4);
    EXPECT_EQ(report["participants"], 1);
    const Json& participant = report["per_participant"][0];
    EXPECT_EQ(participant["calibration_seeds"].size(), 4u);
    EXPECT_TRUE(participant["promoted"].get<bool>()) << participant.dump(2);
    EXPECT_EQ(participant["promotion_reason"], "First eligible experimental participant model");
    const Json& recognition = participant["channels"]["recognition"];
    EXPECT_TRUE(recognition["eligible"].get<bool>()) << participant.dump(2);
    EXPECT_GT(recognition["held_out"]["balanced_accuracy"].get<double>(), 0.8);
    EXPECT_GT(recognition["held_out"]["roc_auc"].get<double>(), 0.9);
    EXPECT_TRUE(recognition["held_out"]["ece"].is_number());
    EXPECT_TRUE(participant["searched"].get<bool>());
    EXPECT_EQ(report["per_session"][0]["outcome"], "hit") << report["per_session"].dump(2);
    EXPECT_NE(run.output.find("1 participants, 1 models promoted, 1 searched"), std::string::npos) << run.output;
}

// Pure noise: no channel passes the trainer's held-out gates, so nothing is promoted; the verified
// search refuses with its own sentence and the adaptive search is not run on nothing. Neither
// reports a word.
TEST(CalibratedPathTest, NoiseGivesNoEligibleModelAndNoWord) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"verified", MODEL_GATE_MESSAGE},
        {"adaptive", "No eligible model: the calibration produced no model that the registry promoted"},
    };
    for (const auto& [strategy, reason] : cases) {
        const CalibratedRun run = run_calibrated("--strategy " + strategy + " --effect 0 --seed 5 --max-probes 60");
        ASSERT_EQ(run.status, 0) << run.output;
        const Json& participant = run.report["per_participant"][0];
        EXPECT_FALSE(participant["promoted"].get<bool>()) << participant.dump(2);
        EXPECT_FALSE(participant["searched"].get<bool>()) << strategy;
        EXPECT_EQ(participant["no_search_reason"], reason) << strategy;
        EXPECT_EQ(run.report["per_session"][0]["outcome"], "abstained") << strategy;
        EXPECT_EQ(run.report["models_promoted"], 0) << strategy;
        EXPECT_NE(run.output.find("not searched: " + reason), std::string::npos) << run.output;
    }
}
