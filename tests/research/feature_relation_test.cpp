/*
 * Checks how window features are paired with trial labels from a stored session, and how the pairs
 * are then analysed. Each test builds a store in a temporary folder and fills it through
 * labelled_session; planted_value gives the number expected for a block, feature and trial, so the
 * collected values can be compared exactly.
 */
#include "research/feature_relation.hpp"

#include "storage/research_store.hpp"
#include "support/labelled_session.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using testing::labelled_session;
using testing::planted_value;

// Blocks count from 0, so 3 is the fourth. An item's index is block * FEATURE_COUNT + feature.
constexpr int kSlope = 3;

TEST(FeatureRelationTest, SlopeItemReadsTheFourthBlockAndLabelKeepsRecognitionWindows) {
    TempDir dir;
    ResearchStore store(dir.path());
    store.create_participant("P001");
    const std::string id = labelled_session(store, "P001", 12);
    const int feature = 5;
    const FeatureRelation label = collect_feature_relation(store.events(id), store.session_dir(id), "label",
                                                           kSlope * FEATURE_COUNT + feature);
    ASSERT_EQ(label.relation.size(), 6u);  // trials 0, 2, … 10
    for (std::size_t i = 0; i < label.relation.size(); ++i) {
        // Only even trials carry this channel, so entry i comes from trial 2i: entry 3 is trial 6,
        // whose label is 0 because 6 % 4 is 2.
        const int trial = static_cast<int>(2 * i);
        EXPECT_DOUBLE_EQ(label.relation[i], trial % 4 == 0 ? 1.0 : 0.0);
        EXPECT_DOUBLE_EQ(label.feature[i], planted_value(kSlope, feature, trial));
        EXPECT_DOUBLE_EQ(label.confounds(static_cast<Eigen::Index>(i), 0), trial + 1);  // probe characters
        EXPECT_NEAR(label.confounds(static_cast<Eigen::Index>(i), 1), 0.5 + 0.01 * trial, 1e-12);
    }
    // The semantic channel takes the odd trials, so its first entry is trial 1. The index has no
    // block offset here and so reads block 0.
    const FeatureRelation semantic =
        collect_feature_relation(store.events(id), store.session_dir(id), "semantic_label", feature);
    EXPECT_EQ(semantic.relation.size(), 6u);
    EXPECT_DOUBLE_EQ(semantic.feature[0], planted_value(0, feature, 1));
    // A channel with no matching windows gives an empty relation, not an error.
    EXPECT_TRUE(collect_feature_relation(store.events(id), store.session_dir(id), "letter_label", 0).relation.empty());
}

TEST(FeatureRelationTest, WindowFilesOutsideTheSessionOrUnreadableAreSkipped) {
    TempDir dir;
    ResearchStore store(dir.path());
    store.create_participant("P001");
    const std::string id = labelled_session(store, "P001", 2);
    const fs::path folder = store.session_dir(id);
    // A readable window file outside the session, reachable by a path or a link.
    fs::copy_file(folder / "window_00000.npz", dir / "outside.npz");
    // This copy is readable and inside the session folder, but one level too deep: a window file
    // has to sit directly in the folder.
    fs::create_directories(folder / "nested");
    fs::copy_file(folder / "window_00000.npz", folder / "nested" / "w.npz");
    fs::create_symlink(dir / "outside.npz", folder / "linked.npz");
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // file is read.
    std::ofstream(folder / "broken.npz") << "not an archive";
    Json events = store.events(id);
    Json template_event;
    for (const Json& event : events) {
        if (event["kind"] == "window") template_event = event;
    }
    for (const char* file : {"../../../outside.npz", "nested/w.npz", "linked.npz", "broken.npz", "missing.npz", ""}) {
        Json event = template_event;
        event["payload"]["file"] = file;
        // The copied event is given a label so that the channel has a value to read, which leaves
        // the file name as the point under test.
        event["payload"]["label"] = 1;
        events.push_back(event);
    }
    const FeatureRelation data = collect_feature_relation(events, folder, "label", 0);
    EXPECT_EQ(data.relation.size(), 1u);  // trial 0's own window only
}

TEST(FeatureRelationTest, AnalysisNamesWhatItWasMadeUnderAndNeedsEightWindows) {
    TempDir dir;
    ResearchStore store(dir.path());
    store.create_participant("P001");
    const std::string id = labelled_session(store, "P001", 4);
    // Four trials give two label windows, from trials 0 and 2, which is too few for a result. The
    // names and confounds are reported all the same.
    const FeatureRelation data = collect_feature_relation(store.events(id), store.session_dir(id), "label", 0);
    const Json result = analyse_feature_relation(data, "mean: x", "label", id);
    EXPECT_EQ(result["status"], "insufficient");
    EXPECT_EQ(result["feature"], "mean: x");
    EXPECT_EQ(result["channel"], "label");
    // These names follow the order of the confound columns: 0 is the character count, 1 the
    // quality.
    EXPECT_EQ(result["confounds"], Json::array({"probe character count", "window quality"}));
    EXPECT_EQ(result["session_id"], id);
    EXPECT_TRUE(result["limitations"].get<std::string>().starts_with("Unmeasured familiarity"));
}

}  // namespace
}  // namespace tavrin
