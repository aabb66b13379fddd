// The trainer on imperfect calibration data, end to end: windows stored in the research store,
// loaded back as training trials, trained, reloaded from the registry and used to predict.
#include "core/files.hpp"
#include "core/random.hpp"
#include "models/mixed_response_ensemble.hpp"
#include "models/raw_score.hpp"
#include "models/response_artifact.hpp"
#include "models/response_model.hpp"
#include "ml/logistic_regression.hpp"
#include "storage/research_store.hpp"
#include "support/temp_dir.hpp"
#include "training/load_training_trials.hpp"
#include "training/trainer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <utility>

namespace tavrin {
namespace {

namespace fs = std::filesystem;

constexpr int kTrials = 48;    // per session; every fourth probe is the target
constexpr int kSamples = 24;   // from 0.5 s before to 1.5 s after the onset
constexpr int kChannels = 4;
constexpr double kMissingShare = 0.05;
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

struct Recording {
    double noise = 1.0;     // standard deviation of the sample noise
    double response = 3.5;  // height of the target's brief response
};

bool is_target(int trial) { return trial % 4 == 0; }

double sample_time(int row) { return -0.5 + 2.0 * row / (kSamples - 1); }

// Every channel sits at a random level for the whole trial and carries white noise; on target
// trials channels 0 and 1 add a brief response half a second after the onset, a peak between two
// dips (a Ricker wavelet, 0.1 s wide). The wavelet has no area and is symmetric about the
// window's middle, so it leaves each channel's mean and slope, the summary vector here, where
// they were: only the candidates that read the series (the temporal family) can find the
// target. About one series value in twenty is missing, and about one vector in four lacks one
// value.
ResponseWindow recorded_window(Random& rng, bool target, const Recording& recording) {
    constexpr double kMiddle = 0.5;  // the middle of the window and of the response
    ResponseWindow window;
    window.series.resize(kSamples, kChannels);
    for (int r = 0; r < kSamples; ++r) window.times.push_back(sample_time(r));
    for (int c = 0; c < kChannels; ++c) {
        const double level = rng.normal();
        for (int r = 0; r < kSamples; ++r) {
            const double x = (sample_time(r) - kMiddle) / 0.1;
            const double wavelet = (1.0 - x * x) * std::exp(-x * x / 2.0);
            const double response = target && c < 2 ? recording.response * wavelet : 0.0;
            window.series(r, c) = static_cast<float>(level + response + recording.noise * rng.normal());
        }
    }
    double time_spread = 0.0;
    for (int r = 0; r < kSamples; ++r) time_spread += std::pow(sample_time(r) - kMiddle, 2.0);
    for (int c = 0; c < kChannels; ++c) {
        const double mean = window.series.col(c).cast<double>().mean();
        double slope = 0.0;
        for (int r = 0; r < kSamples; ++r) slope += (sample_time(r) - kMiddle) * (window.series(r, c) - mean) / time_spread;
        window.vector.push_back(static_cast<float>(mean));
        window.vector.push_back(static_cast<float>(slope));
    }
    for (int r = 0; r < kSamples; ++r) {
        for (int c = 0; c < kChannels; ++c) {
            if (rng.uniform() < kMissingShare) window.series(r, c) = kNan;
        }
    }
    if (rng.uniform() < 0.25) window.vector[static_cast<std::size_t>(rng.integers(0, 2 * kChannels))] = kNan;
    window.baseline.assign(kChannels, 0.0f);
    window.quality = 0.9;
    window.valid = true;
    return window;
}

class TrainerEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        store_ = std::make_unique<ResearchStore>(dir_.path());
        participant_ = store_->create_participant();
    }

    // A completed calibration session; with `exclusions`, trial 1 is too poor in quality and
    // trial 3 has half of its vector missing, so the trainer must set both aside.
    std::string session(const Recording& recording, bool exclusions = false) {
        const Json metadata = {{"embedding_version", "emb-1"}, {"feature_version", "1.0.0"}, {"protocol", {{"version", "3"}}}};
        const std::string id = store_->create_session(participant_, "calibration", false, metadata);
        for (int trial = 0; trial < kTrials; ++trial) {
            ResponseWindow window = recorded_window(rng_, is_target(trial), recording);
            if (exclusions && trial == 1) window.quality = 0.5;
            if (exclusions && trial == 3) std::fill(window.vector.begin(), window.vector.begin() + 4, kNan);
            store_->save_window(id, trial, window, Json{{"label", is_target(trial) ? 1 : 0}, {"probe_kind", "word"}});
            windows_[id].push_back(std::move(window));
        }
        store_->commit(id, Json{{"prediction", nullptr}});
        return id;
    }

    std::vector<TrainingTrial> trials_of(const std::set<std::string>& sessions) const {
        auto trials = load_training_trials(*store_, participant_);
        std::erase_if(trials, [&](const TrainingTrial& trial) { return !sessions.contains(trial.session_id); });
        return trials;
    }

    Json train(const std::vector<TrainingTrial>& trials) const {
        return Trainer(42, 9).train(trials, dir_ / "models" / participant_);
    }

    // Balanced accuracy of a loaded model's recognition scores (positive at 0.5 or more) on the
    // stored windows of one session, as the promotion rule scores the active model.
    double recognition_accuracy(const ResponseModelBase& model, const std::string& session) const {
        double hits[2] = {0.0, 0.0}, counts[2] = {0.0, 0.0};
        const auto& windows = windows_.at(session);
        for (int trial = 0; trial < kTrials; ++trial) {
            const int truth = is_target(trial) ? 1 : 0;
            const bool positive = model.predict(windows[static_cast<std::size_t>(trial)], "word").recognition_score >= 0.5;
            hits[truth] += (positive == (truth == 1)) ? 1.0 : 0.0;
            counts[truth] += 1.0;
        }
        return (hits[0] / counts[0] + hits[1] / counts[1]) / 2.0;
    }

    TempDir dir_;
    std::unique_ptr<ResearchStore> store_;
    std::string participant_;
    Random rng_{2026};
    std::map<std::string, std::vector<ResponseWindow>> windows_;
};

TEST_F(TrainerEndToEnd, ImperfectSessionsSelectTheTemporalFamilyCalibrateAndGuardPromotion) {
    // The participant's response fades after the first sessions, and the second is noisy.
    const Recording early;
    const Recording noisy{.noise = 2.0, .response = early.response};
    const Recording faded{.noise = 1.0, .response = 2.0};
    const std::vector<std::string> first{session(early, true), session(noisy), session(early, true), session(faded),
                                         session(faded)};
    const auto trials = load_training_trials(*store_, participant_);
    ASSERT_EQ(trials.size(), 5u * kTrials);

    const Json result = train(trials);
    ASSERT_EQ(result["status"], "complete") << result.dump(2);
    EXPECT_EQ(result["split"]["fit"], Json::array({first[0], first[1]}));
    EXPECT_EQ(result["split"]["test"], Json::array({first[4]}));
    const fs::path folder = result["artifact"].get<std::string>();
    EXPECT_EQ(parse_json(read_file(folder / MANIFEST_FILE))["excluded_trials"], 4);

    // Selection: the vector carries no trace of the response, the series does.
    const Json& recognition = result["metrics"]["recognition"];
    ASSERT_EQ(recognition["status"], "eligible_experimental") << recognition.dump(2);
    const Json& baselines = recognition["baselines"];
    double best_vector = 0.0;
    for (const char* name : {"logistic", "lda", "forest", "mlp"}) {
        best_vector = std::max(best_vector, baselines[name]["selection_balanced_accuracy"].get<double>());
    }
    for (const char* name : {"temporal", "multiscale_temporal"}) {
        EXPECT_GT(baselines[name]["selection_balanced_accuracy"].get<double>(), best_vector + 0.2) << baselines.dump();
    }
    const auto loaded = load_response_model(folder);
    const auto& model = dynamic_cast<const ResponseModel&>(*loaded);
    const ChannelRecord& channel = model.channels().at("recognition");
    std::vector<std::string> reads;  // the inputs of the selected model or of its members
    if (const auto* ensemble = dynamic_cast<const MixedResponseEnsemble*>(channel.estimator.get())) {
        EXPECT_EQ(recognition["selected"], "heterogeneous_ensemble");
        for (const auto& member : ensemble->members()) reads.push_back(member.input);
    } else {
        EXPECT_NE(recognition["selected"], "heterogeneous_ensemble");
        reads.push_back(channel.input);
    }
    EXPECT_EQ(std::count(reads.begin(), reads.end(), TEMPORAL_INPUT), static_cast<long>(reads.size()))
        << recognition["selected"];

    // Calibration: the model learned on strong early responses and underrates the faded ones;
    // the calibrator, fitted on a faded session, moves its probabilities toward the observed
    // rate. Measured on the reloaded model over 400 fresh faded windows.
    const auto probabilities = [&](const ResponseWindow& window) {
        const ml::Matrix row = channel_input(window, channel.input).transpose();
        const double raw = raw_score(*channel.estimator, row)(0);
        const double calibrated = channel.calibrator->predict_proba(ml::Matrix::Constant(1, 1, raw))(0, 1);
        return std::pair{1.0 / (1.0 + std::exp(-raw)), calibrated};
    };
    constexpr int kFresh = 400;
    double own_mean = 0.0, calibrated_mean = 0.0, own_brier = 0.0, calibrated_brier = 0.0;
    for (int trial = 0; trial < kFresh; ++trial) {
        const double truth = is_target(trial) ? 1.0 : 0.0;
        const auto [own, calibrated] = probabilities(recorded_window(rng_, is_target(trial), faded));
        own_mean += own / kFresh;
        calibrated_mean += calibrated / kFresh;
        own_brier += std::pow(own - truth, 2.0) / kFresh;
        calibrated_brier += std::pow(calibrated - truth, 2.0) / kFresh;
    }
    EXPECT_LT(std::abs(calibrated_mean - 0.25), 0.5 * std::abs(own_mean - 0.25)) << own_mean << " " << calibrated_mean;
    EXPECT_LT(calibrated_brier, own_brier);
    EXPECT_DOUBLE_EQ(channel.calibration_prevalence, 0.25);
    // The reloaded model reproduces the trainer's held-out measurement on the test session.
    double test_brier = 0.0;
    for (int trial = 0; trial < kTrials; ++trial) {
        const double truth = is_target(trial) ? 1.0 : 0.0;
        test_brier += std::pow(probabilities(windows_.at(first[4])[static_cast<std::size_t>(trial)]).second - truth, 2.0) / kTrials;
    }
    EXPECT_NEAR(test_brier, recognition["held_out"]["brier_score"].get<double>(), 1e-9);

    // Reload and predict: the first eligible model became active and finds targets on the test session.
    EXPECT_TRUE(result["promotion"]);
    EXPECT_GT(recognition_accuracy(model, first[4]), 0.7);

    // A later model, trained on its own four sessions of which the fitting one is weak and noisy,
    // is worse on its fresh test session than the active model: written, but not promoted.
    const Recording weak{.noise = 1.5, .response = 1.4};
    const std::vector<std::string> second{session(weak), session(faded), session(faded), session(faded)};
    const Json later = train(trials_of({second.begin(), second.end()}));
    ASSERT_EQ(later["status"], "complete") << later.dump(2);
    EXPECT_EQ(later["split"]["test"], Json::array({second[3]}));
    const Json& later_recognition = later["metrics"]["recognition"];
    // Eligible, so the comparison is really made.
    ASSERT_EQ(later_recognition["status"], "eligible_experimental") << later_recognition.dump(2);
    const double active_on_fresh = recognition_accuracy(model, second[3]);
    const auto later_model = load_response_model(later["artifact"].get<std::string>());
    // Worse by its own held-out measure, and also when scored the way the active model is.
    EXPECT_LT(later_recognition["held_out"]["balanced_accuracy"].get<double>() + 0.05, active_on_fresh);
    EXPECT_LT(recognition_accuracy(*later_model, second[3]), active_on_fresh);
    EXPECT_FALSE(later["promotion"]);
    EXPECT_EQ(later["promotion_reason"], "Active model retained because candidate validation did not improve");
    EXPECT_EQ(read_active_model_id(dir_ / "models" / participant_), result["model_id"].get<std::string>());
}

}  // namespace
}  // namespace tavrin
