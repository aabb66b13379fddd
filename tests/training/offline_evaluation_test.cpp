/*
 * Checks the fold layout, the refusals and the feature ablations of the offline evaluation on
 * synthetic trials. The trials separate perfectly by class, so a balanced accuracy of 1.0 is
 * expected, and each test varies the number of sessions, labels or feature names to reach another
 * outcome.
 */
#include "core/error.hpp"
#include "synthetic_trials.hpp"
#include "training/offline_evaluation.hpp"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

using testing::session_names;
using testing::synthetic_sessions;

TEST(EvaluateTrials, EveryFoldCarriesItsGroupsAndMetrics) {
    const auto trials = synthetic_sessions(session_names(0, 3), 8, "P001");
    const Json session = evaluate_trials(trials, "session");
    ASSERT_EQ(session["status"], "complete");
    EXPECT_EQ(session["model"], "logistic baseline");
    ASSERT_EQ(session["folds"].size(), 1u);
    // The session scheme makes one fold that holds out the last session, while loso holds out each
    // of the three in turn.
    EXPECT_EQ(session["folds"][0]["test_groups"], Json::array({"synthetic-2"}));
    EXPECT_EQ(session["folds"][0]["metrics"]["balanced_accuracy"], 1.0);
    EXPECT_EQ(evaluate_trials(trials, "loso")["folds"].size(), 3u);
    const Json trial = evaluate_trials(trials, "trial");
    EXPECT_EQ(trial["folds"][0]["test_groups"].size(), 6u);  // a quarter of 24 trial groups
    EXPECT_THROW(evaluate_trials(trials, "random"), InvalidArgument);
}

TEST(EvaluateTrials, InsufficientDataAndClasses) {
    // Two sessions of six less one trial. All schemes must give the same answer, including the
    // count.
    auto eleven = synthetic_sessions(session_names(0, 2), 6, "P001");
    eleven.pop_back();
    for (const char* scheme : {"trial", "session", "loso"}) {
        EXPECT_EQ(evaluate_trials(eleven, scheme), (Json{{"status", "insufficient"}, {"trials", 11}})) << scheme;
    }
    // Under the trial scheme each trial is its own group, so one session is enough; the other two
    // schemes see a single group.
    const auto one_session = synthetic_sessions(session_names(0, 1), 16, "P001");
    EXPECT_EQ(evaluate_trials(one_session, "trial")["status"], "complete");
    for (const char* scheme : {"session", "loso"}) {
        EXPECT_EQ(evaluate_trials(one_session, scheme)["reason"], "Two independent groups are required");
    }
    auto one_class = synthetic_sessions(session_names(0, 3), 8, "P001");
    for (auto& trial : one_class) {
        // Fold 1 holds out this session and so tests on one class only. Fold 0 still has both
        // classes, as synthetic-2 keeps its labels for training.
        if (trial.session_id == "synthetic-1") trial.label = 1.0;
    }
    const Json loso = evaluate_trials(one_class, "loso");
    EXPECT_EQ(loso["folds"][1], (Json{{"status", "insufficient_classes"}}));
    EXPECT_EQ(loso["folds"][0]["metrics"]["n"], 8);
}

TEST(FeatureAblations, FamiliesByNameAndRetraining) {
    // The part before the colon does not decide the family, and flow wins over a body part in the
    // same name.
    EXPECT_EQ(feature_family("mean:flow_left_eye_magnitude"), "optical_flow");
    EXPECT_EQ(feature_family("mean:left_brow_height"), "landmarks");
    EXPECT_EQ(feature_family("mean:nose_speed"), "landmarks");
    EXPECT_EQ(feature_family("mean:chin_x"), "mouth");
    EXPECT_EQ(feature_family("std:blink"), "eyes");
    EXPECT_EQ(feature_family("peak:head_yaw"), "head");

    auto trials = synthetic_sessions(session_names(0, 3), 8, "P001");
    EXPECT_EQ(run_feature_ablations(trials)["reason"], "Named feature schema required");
    // One name per column: 0 is eyes, 1 is head and 2 is optical flow. Mouth therefore removes
    // nothing, despite the word in the third name.
    const auto names = std::make_shared<const std::vector<std::string>>(
        std::vector<std::string>{"mean:eye_open", "mean:head_yaw", "mean:flow_mouth_x"});
    for (auto& trial : trials) trial.feature_names = names;
    const Json result = run_feature_ablations(trials);
    EXPECT_EQ(result["full_balanced_accuracy"], 1.0);
    const Json& ablations = result["ablations"];
    std::vector<std::string> order;
    for (auto it = ablations.begin(); it != ablations.end(); ++it) order.push_back(it.key());
    // Not alphabetical: the families must come out in this fixed order.
    EXPECT_EQ(order, (std::vector<std::string>{"eyes", "mouth", "head", "optical_flow", "landmarks"}));
    EXPECT_EQ(ablations["eyes"]["removed_columns"], Json::array({0}));
    EXPECT_EQ(ablations["mouth"]["removed_columns"], Json::array());
    EXPECT_EQ(ablations["optical_flow"]["removed_columns"], Json::array({2}));
    // These trials have no feature names either, yet the schema reason is not given, so the check
    // for enough data comes first.
    EXPECT_EQ(run_feature_ablations(synthetic_sessions(session_names(0, 1), 16, "P001")), (Json{{"status", "insufficient"}}));
}

}  // namespace
}  // namespace tavrin
