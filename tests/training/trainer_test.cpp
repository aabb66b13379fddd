/*
 * Runs the trainer on small synthetic sessions and checks both the result it returns and what it
 * leaves in a participant's registry on disk. Trials go through the fixture's train call, and the
 * tests then read back the manifest, the model or the active-model record. The registry is the
 * state that calls share: within a test, a model promoted by one call is what the next call is
 * compared with, so the order of calls matters. Setup and teardown delete the registry, so each
 * test starts without an active model.
 */
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/hashing.hpp"
#include "models/response_artifact.hpp"
#include "synthetic_trials.hpp"
#include "training/trainer.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <unistd.h>

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using testing::session_names;
using testing::synthetic_sessions;

class TrainerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folders. Going up two parents from P001 reaches the tavrin_trainer_ folder, so removal
        // takes the whole tree.
        registry_ = fs::temp_directory_path() / ("tavrin_trainer_" + std::to_string(::getpid())) / "models" / "P001";
        fs::remove_all(registry_.parent_path().parent_path());
    }
    void TearDown() override { fs::remove_all(registry_.parent_path().parent_path()); }

    Json train(const std::vector<TrainingTrial>& trials, std::vector<std::string>* progress = nullptr) const {
        // The second argument is the number of label permutations: the null distribution checked
        // below has three entries. The callback is passed even when no list was given, and then
        // discards the text.
        return Trainer(42, 3).train(trials, registry_, [&](const std::string& text) {
            if (progress) progress->push_back(text);
        });
    }
    Json active() const { return parse_json(read_file(registry_ / ACTIVE_FILE)); }
    std::size_t model_folders() const {
        // Iterating over a missing directory would throw, and a registry that training never wrote
        // to has to count as zero models.
        if (!fs::exists(registry_)) return 0;
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(registry_)) count += entry.is_directory() ? 1 : 0;
        return count;
    }

    fs::path registry_;
};

// Turns a training trial into the input that predict takes. The trial must have its times set, as
// they are dereferenced unchecked, and three channels, to match the three baseline zeros. Quality
// and validity are set to good values so that the score depends on the signal.
ResponseWindow window_of(const TrainingTrial& trial) {
    ResponseWindow window;
    window.times = *trial.times;
    window.series = trial.series;
    window.baseline = std::vector<float>(3, 0.0f);
    window.vector = trial.vector;
    window.quality = 1.0;
    window.valid = true;
    return window;
}

// The offline self-test's round trip: four sessions of 24 trials, three permutations, reload,
// and the positive fixture scores above one half.
TEST_F(TrainerTest, SyntheticRoundTripIsPromotedAndRecognisesThePositiveFixture) {
    const auto trials = synthetic_sessions(session_names(0, 4), 24, "P001");
    std::vector<std::string> progress;
    const Json result = train(trials, &progress);
    ASSERT_EQ(result["status"], "complete") << result.dump(2);

    const std::string model_id = result["model_id"];
    const fs::path folder = result["artifact"].get<std::string>();
    EXPECT_EQ(folder, registry_ / model_id);
    EXPECT_TRUE(result["promotion"]);
    EXPECT_EQ(result["promotion_reason"], "First eligible experimental participant model");
    EXPECT_EQ(active(), (Json{{"model_id", model_id}, {"reason", "First eligible experimental participant model"}}));
    // Sessions are assigned to partitions whole and in order: the first of the four is fitted on
    // and the last is held out for the test.
    EXPECT_EQ(result["split"]["fit"], Json::array({"synthetic-0"}));
    EXPECT_EQ(result["split"]["test"], Json::array({"synthetic-3"}));

    const auto model = load_response_model(folder);
    ASSERT_FALSE(model->is_neutral());
    // Labels alternate from 0 within a session, so the last trial, number 23, is positive and the
    // one before it, number 22, is negative. Checking both rules out a model that scores
    // everything high.
    const TrainingTrial& positive = trials.back();
    ASSERT_EQ(*positive.label, 1.0);
    const auto estimate = model->predict(window_of(positive), "word");
    EXPECT_TRUE(estimate.calibrated);
    EXPECT_GT(estimate.recognition_score, 0.5);
    EXPECT_LT(model->predict(window_of(trials[trials.size() - 2]), "word").recognition_score, 0.5);

    // Manifest keys in the trainer's order, with the digest of the model file last.
    const Json manifest = parse_json(read_file(folder / MANIFEST_FILE));
    std::vector<std::string> keys;
    for (auto it = manifest.begin(); it != manifest.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "artifact_schema", "model_id", "created", "status", "participant", "feature_version",
                        "training_sessions", "validation_sessions", "calibration_sessions", "test_sessions",
                        "trial_ids", "metrics", "seed", "temporal_model", "embedding_versions", "protocol_versions",
                        "onnx", "excluded_trials", "sha256"}));
    // Hashing the file again ties the manifest to the bytes on disk; the damaged-model test below
    // relies on this digest.
    EXPECT_EQ(manifest["sha256"], sha256_file(folder / MODEL_FILE));
    EXPECT_EQ(manifest["participant"], "P001");
    EXPECT_EQ(manifest["trial_ids"].size(), 96u);
    // Four sessions of 24 make 96 trials, so index 95 is trial 23 of synthetic-3. The session is
    // part of the entry because trial ids restart at 0 in each session.
    EXPECT_EQ(manifest["trial_ids"][95], Json::array({"synthetic-3", "23"}));
    // A timestamp with microseconds, such as 2000-01-01T00:00:00.000000, takes 26 characters, so
    // what follows from position 26 must be exactly the UTC offset.
    EXPECT_EQ(manifest["created"].get<std::string>().substr(26), "+00:00");

    const Json& recognition = manifest["metrics"]["recognition"];
    EXPECT_EQ(recognition["status"], "eligible_experimental");
    // Every candidate separates the fixture perfectly: the ensemble wins the tie.
    EXPECT_EQ(recognition["selected"], "heterogeneous_ensemble");
    std::vector<std::string> baselines;
    for (auto it = recognition["baselines"].begin(); it != recognition["baselines"].end(); ++it) baselines.push_back(it.key());
    EXPECT_EQ(baselines, (std::vector<std::string>{"logistic", "lda", "forest", "mlp", "temporal", "multiscale_temporal",
                                                   "heterogeneous_ensemble"}));
    // The test session has 24 alternating labels, 12 of each class, and a perfect separation
    // leaves both off-diagonal cells at zero.
    EXPECT_EQ(recognition["held_out"]["confusion_matrix"], Json::parse("[[12, 0], [0, 12]]"));
    EXPECT_EQ(recognition["permutation"]["null"].size(), 3u);
    EXPECT_EQ(recognition["permutation"]["reference"], "logistic");
    EXPECT_EQ(recognition["partitions"]["test"], (Json{{"n", 24}, {"positive", 12}}));
    EXPECT_EQ(recognition["label_definition"], "target relation 0/1");
    // The fixture sets only the recognition label, so the other two channels have no labelled
    // trials. They are reported as insufficient without stopping the recognition model.
    EXPECT_EQ(manifest["metrics"]["semantic"]["status"], "insufficient");
    EXPECT_EQ(manifest["metrics"]["letter"]["reason"],
              "Each independent partition needs both classes and at least six valid channel trials.");

    EXPECT_EQ(progress.front(), "Preparing trials and session-separated partitions");
    EXPECT_NE(std::find(progress.begin(), progress.end(), "Training recognition · multiscale_temporal"), progress.end());
    EXPECT_NE(std::find(progress.begin(), progress.end(), "Calibrating recognition probabilities on a separate session"),
              progress.end());
    EXPECT_EQ(progress.back(), "Saving versioned local model and comparing promotion criteria");

    // A second model tested on the same last session is written beside the first, never promoted.
    const Json again = train(trials);
    ASSERT_EQ(again["status"], "complete");
    EXPECT_NE(again["model_id"], result["model_id"]);
    EXPECT_FALSE(again["promotion"]);
    EXPECT_EQ(again["promotion_reason"], "Promotion requires a fresh common evaluation session unseen by the active model");
    EXPECT_EQ(active()["model_id"], model_id);
    EXPECT_EQ(model_folders(), 2u);

    // A later model tested on a session the active one never saw is compared there and promoted.
    const Json fresh = train(synthetic_sessions(session_names(1, 4), 24, "P001", 7));
    ASSERT_EQ(fresh["status"], "complete");
    EXPECT_TRUE(fresh["promotion"]);
    EXPECT_EQ(fresh["promotion_reason"], "Compared on common unseen session; no channel deteriorated");
    EXPECT_EQ(active()["model_id"], fresh["model_id"]);
}

TEST_F(TrainerTest, ShortSeriesLeaveOnlyTheVectorCandidatesAndTiesGoToTheFirst) {
    // One sample per trial gives the temporal candidates no course over time to read, so they and
    // the ensemble drop out and four of the seven candidates remain. The vector then equals the
    // single row and still separates the classes, which leaves a tie that the first candidate,
    // logistic, wins.
    const Json result = train(synthetic_sessions(session_names(0, 4), 24, "P001", 48, 1));
    ASSERT_EQ(result["status"], "complete");
    const Json& recognition = result["metrics"]["recognition"];
    EXPECT_EQ(recognition["selected"], "logistic");
    EXPECT_EQ(recognition["baselines"].size(), 4u);
    EXPECT_FALSE(recognition["baselines"].contains("heterogeneous_ensemble"));
    EXPECT_EQ(recognition["permutation_importance"].size(), 3u);
    EXPECT_EQ(recognition["permutation_importance"][0].size(), 3u);
}

TEST_F(TrainerTest, InsufficientOutcomesCarryTheirReasons) {
    // Three sessions cannot fill four separate partitions, so training stops with counts: 3
    // sessions of 24 trials are 72, none of them excluded.
    const Json three = train(synthetic_sessions(session_names(0, 3), 24, "P001"));
    EXPECT_EQ(three["status"], "insufficient");
    EXPECT_EQ(three["sessions"], 3);
    EXPECT_EQ(three["trials"], 72);
    EXPECT_EQ(three["excluded"], 0);

    auto low_quality = synthetic_sessions(session_names(0, 4), 24, "P001");
    for (auto& trial : low_quality) {
        // A quality of 0.549 is low enough for exclusion. Losing all 24 trials of synthetic-3
        // removes the session itself, so four sessions count as three.
        if (trial.session_id == "synthetic-3") trial.quality = 0.549;
    }
    const Json dropped = train(low_quality);
    EXPECT_EQ(dropped["sessions"], 3);
    EXPECT_EQ(dropped["excluded"], 24);

    auto versions = synthetic_sessions(session_names(0, 4), 24, "P001");
    versions[0].metadata["protocol_version"] = "1";
    // Index 30 is trial 6 of the second session, since the first takes indices 0 to 23. The
    // conflict therefore lies between sessions, and two differing trials are enough to refuse the
    // whole set.
    versions[30].metadata["protocol_version"] = "2";
    const Json mixed = train(versions);
    EXPECT_EQ(mixed["status"], "insufficient");
    EXPECT_EQ(mixed["reason"], "Calibration data uses incompatible semantic or stimulus protocol versions. Collect a "
                               "consistent new calibration set.");

    // Letter labels positive everywhere in the test session: only that channel is insufficient.
    auto one_sided = synthetic_sessions(session_names(0, 4), 24, "P001");
    // The other sessions copy the recognition label and keep both classes. In synthetic-3 all 24
    // letter labels are positive, so that partition has no negatives to test against.
    for (auto& trial : one_sided) trial.letter_label = trial.session_id == "synthetic-3" ? 1.0 : *trial.label;
    const Json partial = train(one_sided);
    ASSERT_EQ(partial["status"], "complete");
    EXPECT_EQ(partial["metrics"]["letter"]["status"], "insufficient");
    EXPECT_EQ(partial["metrics"]["letter"]["partitions"]["test"], (Json{{"n", 24}, {"positive", 24}}));
    EXPECT_EQ(partial["metrics"]["recognition"]["status"], "eligible_experimental");

    auto unlabeled = synthetic_sessions(session_names(0, 4), 24, "P001");
    for (auto& trial : unlabeled) trial.label.reset();
    const Json none = train(unlabeled);
    EXPECT_EQ(none["status"], "insufficient");
    EXPECT_EQ(none["reason"], "No response channel has enough valid trials in all four independent partitions.");
    // Five calls to train were made in this test, and the four insufficient ones must leave no
    // folder behind.
    EXPECT_EQ(model_folders(), 1u);  // only the partial model was written
}

TEST_F(TrainerTest, RefusesLeakingOrMixedTrialsBeforeWritingAnything) {
    auto duplicate = synthetic_sessions(session_names(0, 4), 24, "P001");
    // Trials 4 and 5 both belong to synthetic-0. The clash has to be within one session, because
    // equal trial ids in different sessions are normal in this fixture and train without error.
    duplicate[5].trial_id = duplicate[4].trial_id;
    EXPECT_THROW(
        {
            try {
                train(duplicate);
            } catch (const Error& error) {
                EXPECT_STREQ(error.what(), "Duplicate trial IDs would leak data between partitions");
                // The inner catch checks the message, and throwing again lets the surrounding
                // macro see the exception type.
                throw;
            }
        },
        Error);
    auto two_people = synthetic_sessions(session_names(0, 4), 24, "P001");
    two_people[7].participant_id = "P002";
    try {
        train(two_people);
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Participant model training must use one participant");
    }
    // Neither refused call may create even the registry folder, so the checks have to come before
    // the first write.
    EXPECT_FALSE(fs::exists(registry_));
}

TEST_F(TrainerTest, DamagedActiveModelEndsTrainingAndKeepsActiveJson) {
    const auto trials = synthetic_sessions(session_names(0, 4), 24, "P001");
    const Json first = train(trials);
    ASSERT_TRUE(first["promotion"]);
    const fs::path model_file = registry_ / first["model_id"].get<std::string>() / MODEL_FILE;
    std::string bytes = read_file(model_file);
    // Flipping one bit keeps the file's length, so the damage shows in the content alone. The
    // manifest is left as it was, and its digest no longer matches.
    bytes[bytes.size() / 3] ^= 0x20;
    write_file_atomic(model_file, bytes);
    const std::string active_before = read_file(registry_ / ACTIVE_FILE);
    try {
        // The test session here is synthetic-4, unseen by the damaged model, so training goes on
        // to the comparison, which has to load that model and fails.
        train(synthetic_sessions(session_names(1, 4), 24, "P001", 7));
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Response model integrity check failed.");
    }
    // The record is compared byte for byte: a failed comparison must neither promote the new model
    // nor clear the old entry.
    EXPECT_EQ(read_file(registry_ / ACTIVE_FILE), active_before);
    EXPECT_EQ(model_folders(), 2u);  // the new folder was written before the comparison
}

TEST_F(TrainerTest, MissingActiveFolderActsAsTheNeutralModel) {
    const auto trials = synthetic_sessions(session_names(0, 4), 24, "P001");
    // Setup removed the registry, so it has to exist before the record can be written. The id in
    // that record names a folder that is never created.
    fs::create_directories(registry_);
    write_file_atomic(registry_ / ACTIVE_FILE, R"({"model_id": "0123456789abcdef0123456789abcdef", "reason": "x"})");
    const Json result = train(trials);
    // The neutral model scores every trial 0.5, a positive prediction: balanced accuracy 0.5.
    EXPECT_TRUE(result["promotion"]);
    // The reason shows that a comparison took place. Had the missing folder been taken as no
    // active model, the text would be the one for a first eligible model.
    EXPECT_EQ(result["promotion_reason"], "Compared on common unseen session; no channel deteriorated");
}

}  // namespace
}  // namespace tavrin
