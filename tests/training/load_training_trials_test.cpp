/*
 * Checks which stored windows load_training_trials returns and how it converts them, using a real
 * ResearchStore in a temporary folder. The fixture gives each test a new store and participant,
 * and its session helper writes labelled windows and then commits the session or leaves it open.
 * Those windows carry their own index as data, so an assertion can tell which one came back.
 */
#include "core/error.hpp"
#include "storage/research_store.hpp"
#include "training/load_training_trials.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// Three time steps of two features, all equal to level. The vector repeats it, so window 1 is
// recognised by {1, 1, 0, 0}.
ResponseWindow small_window(float level) {
    ResponseWindow window;
    window.times = {-0.1, 0.2, 0.5};
    window.series = MatrixXfR::Constant(3, 2, level);
    window.baseline = {0.0f, 0.0f};
    window.vector = {level, level, 0.0f, 0.0f};
    window.quality = 0.9;
    window.valid = true;
    return window;
}

class LoadTrainingTrials : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps parallel test processes apart. Tests in one process share the path,
        // so it is cleared before use too.
        dir_ = fs::temp_directory_path() / ("tavrin_load_trials_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        store_ = std::make_unique<ResearchStore>(dir_);
        participant_ = store_->create_participant();
    }
    void TearDown() override {
        // Destroys the store while its folder still exists.
        store_.reset();
        fs::remove_all(dir_);
    }

    // A session of `windows` labelled windows (the last one invalid), completed unless told otherwise.
    std::string session(const std::string& mode, const Json& metadata, bool simulated = false, bool complete = true,
                        int windows = 3) {
        const std::string id = store_->create_session(participant_, mode, simulated, metadata);
        for (int i = 0; i < windows; ++i) {
            ResponseWindow window = small_window(static_cast<float>(i));
            // By default windows 0 and 1 are valid with labels 0 and 1 and window 2 is not, so a
            // usable session yields two trials.
            window.valid = i + 1 < windows;
            // semantic_label is null and letter_label is absent; both must load as an empty
            // optional.
            Json labels = {{"label", i % 2}, {"semantic_label", nullptr}, {"probe_kind", "word"}, {"attempt_index", 0}};
            store_->save_window(id, i, window, labels);
        }
        if (complete) store_->commit(id, Json{{"prediction", nullptr}});
        return id;
    }

    fs::path dir_;
    std::unique_ptr<ResearchStore> store_;
    std::string participant_;
};

TEST_F(LoadTrainingTrials, TakesValidWindowsOfCompletedCalibrationSessionsOldestFirst) {
    const Json metadata = {{"embedding_version", "emb-1"}, {"feature_version", "1.0.0"}, {"protocol", {{"version", "3"}}}};
    const std::string first = session("calibration", metadata);
    // Completed and not simulated, yet expected to be left out because of its test_fixture mark.
    session("calibration", {{"test_fixture", true}});
    session("calibration", metadata, true);              // simulated
    session("evaluation", metadata);                     // not a calibration mode
    const std::string aborted = session("recognition", metadata, false, false);
    store_->abort(aborted);
    session("semantic_gradient", metadata, false, false);  // still running
    const std::string last = session("letter_gradient", metadata);

    const auto trials = load_training_trials(*store_, participant_);
    // Two valid windows each from first and last; the five sessions between them add nothing.
    ASSERT_EQ(trials.size(), 4u);
    EXPECT_EQ(trials[0].session_id, first);
    EXPECT_EQ(trials[3].session_id, last);
    const TrainingTrial& trial = trials[1];
    EXPECT_EQ(trial.trial_id, "1");
    EXPECT_EQ(trial.label, 1.0);
    EXPECT_FALSE(trial.semantic_label.has_value());
    EXPECT_FALSE(trial.letter_label.has_value());
    EXPECT_EQ(trial.probe_kind, "word");
    EXPECT_EQ(trial.participant_id, participant_);
    EXPECT_DOUBLE_EQ(trial.quality, 0.9);
    EXPECT_EQ(trial.vector, (std::vector<float>{1, 1, 0, 0}));
    EXPECT_EQ(trial.series.rows(), 3);
    EXPECT_EQ(*trial.times, (std::vector<double>{-0.1, 0.2, 0.5}));
    ASSERT_TRUE(trial.feature_names);
    // The names cover the full schema, 756 entries, although the stored vector has 4 values, so
    // they do not follow its length.
    EXPECT_EQ(trial.feature_names->size(), 4u * 189u);
    EXPECT_EQ(trial.feature_names->front().substr(0, 5), "mean:");
    EXPECT_EQ(trial.feature_names->back().substr(0, 6), "slope:");
    EXPECT_EQ(trial.metadata["embedding_version"], "emb-1");
    EXPECT_EQ(trial.metadata["protocol_version"], "3");
    EXPECT_EQ(trial.metadata["feature_version"], "1.0.0");
    EXPECT_FALSE(trial.metadata["created"].get<std::string>().empty());
}

TEST_F(LoadTrainingTrials, RefusesWindowPathsOutsideTheSessionFolder) {
    const std::string id = store_->create_session(participant_, "calibration", false, Json::object());
    store_->save_window(id, 0, small_window(1.0f), Json{{"label", 1}});
    // save_window takes no file name, so these events are appended by hand. The paths climb out of
    // the folder, are absolute, or lead into a subfolder.
    for (const std::string file : {"../other/window_00000.npz", "/etc/passwd", "sub/window_00000.npz"}) {
        store_->append_event(id, "window", Json{{"trial_index", 1}, {"file", file}, {"valid", true}});
    }
    store_->commit(id, Json::object());
    // Catching the error allows its message to be compared, and ADD_FAILURE reports a load that
    // returns normally.
    try {
        load_training_trials(*store_, participant_);
        ADD_FAILURE() << "no error";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Invalid response window path");
    }
}

}  // namespace
}  // namespace tavrin
