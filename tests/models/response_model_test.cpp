/*
 * Checks the path from a response window to an estimate, and from a model to its stored artifact
 * and back. Logistic models with hand-picked weights replace trained ones, so a raw score is
 * simply one chosen input value and expected probabilities can be worked out by hand. The tests
 * cover when a model abstains, how calibration, class balance and member disagreement shape the
 * result, and what the planning profiles report. The artifact tests then write a model and
 * manifest to a temporary folder and alter one or the other to see which check refuses them.
 */
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/hashing.hpp"
#include "core/json.hpp"
#include "ml/logistic_regression.hpp"
#include "ml/median_imputer.hpp"
#include "ml/pipeline.hpp"
#include "ml/random_forest.hpp"
#include "ml/registry.hpp"
#include "ml/state_io.hpp"
#include "models/mixed_response_ensemble.hpp"
#include "models/raw_score.hpp"
#include "models/resample_series.hpp"
#include "models/response_artifact.hpp"
#include "models/response_model_registry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

namespace tavrin {
namespace {

namespace fs = std::filesystem;

constexpr int kVectorWidth = 4;
constexpr int kChannels = 2;
constexpr int kTemporalWidth = TEMPORAL_STEPS * kChannels;

// A fitted logistic regression with chosen weights: decision = weights · x + intercept.
std::unique_ptr<ml::LogisticRegression> fixed_logistic(const std::vector<double>& weights, double intercept) {
    // No training takes place: the state of a fitted model is written field by field and handed to
    // the loader. The field names here must therefore stay in step with what
    // LogisticRegression::load reads.
    ml::StateWriter writer;
    writer.put_real("c", 1.0);
    writer.put_int("max_iterations", 100);
    writer.put_text("class_weight", "none");
    writer.put_real("tolerance", 1e-9);
    writer.put_bool("fitted", true);
    writer.put_matrix("coefficients", Eigen::Map<const Eigen::VectorXd>(weights.data(), weights.size()));
    writer.put_real("intercept", intercept);
    writer.put_int("iterations", 1);
    ml::StateReader reader(writer.body());
    return ml::LogisticRegression::load(reader);
}

// Reads column `column` of the summary vector (weight 1), so the raw score is that value.
std::unique_ptr<ml::LogisticRegression> picks_vector(int column, int width = kVectorWidth) {
    std::vector<double> weights(width, 0.0);
    // The column must be below the width, as the index is not checked.
    weights[column] = 1.0;
    return fixed_logistic(weights, 0.0);
}

// With weight 1 and intercept 0, the calibrated probability is just the sigmoid of the raw score:
// a score of 2 gives about 0.881. It is shared between records, which is possible because it is
// const.
const std::shared_ptr<const ml::LogisticRegression> kIdentityCalibrator = fixed_logistic({1.0}, 0.0);

// The defaults are chosen to stay out of the way: a prevalence of 0.5 has log-odds 0 and so needs
// no correction, and the reliability of 0.8 shows up in the tests as an uncertainty of 0.2.
ChannelRecord vector_channel(int column, bool eligible = true, double prevalence = 0.5) {
    ChannelRecord record;
    record.estimator = picks_vector(column);
    record.calibrator = kIdentityCalibrator;
    record.input = VECTOR_INPUT;
    record.input_dimension = kVectorWidth;
    record.eligible = eligible;
    record.reliability = 0.8;
    record.calibration_prevalence = prevalence;
    record.vector_dimension = kVectorWidth;
    return record;
}

// The smallest manifest the tests need. It has no metrics and no digest; the tests that depend on
// those add them.
Json manifest_for(const std::string& model_id) {
    Json manifest = Json::object();
    manifest["artifact_schema"] = 1;
    manifest["model_id"] = model_id;
    manifest["protocol_versions"] = Json::array({"1.0"});
    manifest["embedding_versions"] = Json::array({"emb-1"});
    return manifest;
}

// Has the form an active model id must have, 32 lowercase hexadecimal digits, and also names the
// artifact folder.
const std::string kModelId = "0123456789abcdef0123456789abcdef";

// The vector is the part most tests vary. The series is a ramp from 0 to 3 in channel 0 and zero
// in channel 1, sampled at strictly increasing times, so its first resampled value is 0 unless a
// test overwrites it.
ResponseWindow window_with(std::vector<float> vector, double quality = 1.0) {
    ResponseWindow window;
    window.times = {-0.5, 0.0, 0.5, 1.0};
    window.series = MatrixXfR::Zero(4, kChannels);
    window.series.col(0) << 0.0f, 1.0f, 2.0f, 3.0f;
    window.baseline = std::vector<float>(kChannels, 0.0f);
    window.vector = std::move(vector);
    window.quality = quality;
    window.valid = true;
    return window;
}

// Inverse of the sigmoid, used to choose an input that yields a wanted probability; p must lie
// strictly between 0 and 1.
double logit(double p) { return std::log(p / (1.0 - p)); }

// Abstaining means returning a default-constructed estimate, so the whole value is compared and
// not just one flag.
void expect_default(const ResponseEstimate& estimate) { EXPECT_EQ(estimate, ResponseEstimate{}); }

void expect_error(const std::function<void()>& call, const std::string& message) {
    try {
        call();
        ADD_FAILURE() << "no error, expected: " << message;
    } catch (const Error& error) {
        EXPECT_EQ(error.what(), message);
    }
}

TEST(NeutralResponseModel, AbstainsWithoutAPathAndForMissingFolders) {
    const auto model = load_response_model();
    EXPECT_TRUE(model->is_neutral());
    EXPECT_EQ(model->model_id(), "unavailable");
    EXPECT_EQ(model->manifest()["status"], "unavailable");
    EXPECT_EQ(model->manifest()["reason"], "No validated participant response model.");
    EXPECT_EQ(model->predict(nullptr).quality, 0.0);
    expect_default(model->predict(window_with({5, 5, 5, 5}), "word"));
    EXPECT_TRUE(load_response_model(fs::path("/nonexistent/tavrin/model"))->is_neutral());
    // A neutral model still reports profiles, but disabled ones at chance level, so a caller can
    // look them up without a special case.
    for (const auto& [name, profile] : model->planning_profiles()) {
        EXPECT_FALSE(profile.enabled) << name;
        EXPECT_DOUBLE_EQ(profile.sensitivity, 0.5);
    }
}

TEST(ResponseModelPrediction, QualityCutAtExactly055) {
    const ResponseModel model({{"recognition", vector_channel(0)}}, manifest_for(kModelId));
    // The two calls differ in quality alone, which shows that the limit itself is accepted and
    // anything just below it is not.
    expect_default(model.predict(window_with({2, 0, 0, 0}, 0.549)));
    const auto estimate = model.predict(window_with({2, 0, 0, 0}, 0.55));
    EXPECT_TRUE(estimate.calibrated);
    EXPECT_DOUBLE_EQ(estimate.quality, 0.55);
    EXPECT_NEAR(estimate.recognition_score, 1.0 / (1.0 + std::exp(-2.0)), 1e-12);
    // This is 1 minus the reliability of 0.8; the window's quality of 0.55 does not enter it.
    EXPECT_NEAR(estimate.uncertainty, 0.2, 1e-12);

    ResponseWindow invalid = window_with({2, 0, 0, 0});
    // The quality is still 1.0 here, so the flag by itself must be enough to make the model
    // abstain.
    invalid.valid = false;
    expect_default(model.predict(invalid));
}

TEST(ResponseModelPrediction, RequestedChannelMustBeEvaluated) {
    // The kind of question selects the channel that must be present and eligible: "word" needs
    // recognition, "first" needs letter and "category" needs semantic. Scores of channels that
    // were not evaluated stay at 0.5.
    const ResponseModel model({{"recognition", vector_channel(0)}, {"letter", vector_channel(1, false)}},
                              manifest_for(kModelId));
    const auto window = window_with({1, 1, 0, 0});
    const auto word = model.predict(window, "word");
    EXPECT_TRUE(word.calibrated);
    EXPECT_NEAR(word.recognition_score, 1.0 / (1.0 + std::exp(-1.0)), 1e-12);
    EXPECT_EQ(word.semantic_score, 0.5);
    EXPECT_EQ(word.letter_score, 0.5);
    expect_default(model.predict(window, "first"));   // letter channel not eligible
    expect_default(model.predict(window, "category"));  // semantic channel absent
    EXPECT_TRUE(model.predict(window).calibrated);     // no kind: every evaluated channel decides
}

TEST(ResponseModelPrediction, RemovesCalibrationClassBalanceAndClips) {
    // In log-odds, a probability of 0.25 is about -1.099, and so is the prevalence of 0.25. Taking
    // one from the other leaves 0, a score of 0.5. The tolerance allows for the input being
    // rounded to float.
    const ResponseModel balanced({{"recognition", vector_channel(0, true, 0.25)}}, manifest_for(kModelId));
    // Calibrated probability 0.25 with prevalence 0.25 carries no evidence.
    EXPECT_NEAR(balanced.predict(window_with({static_cast<float>(logit(0.25)), 0, 0, 0})).recognition_score, 0.5, 1e-6);
    // A raw score of 40 gives a probability of practically 1, so the result shows the upper limit,
    // and -40 shows the lower one.
    EXPECT_DOUBLE_EQ(balanced.predict(window_with({40, 0, 0, 0})).recognition_score, 0.99);
    EXPECT_DOUBLE_EQ(balanced.predict(window_with({-40, 0, 0, 0})).recognition_score, 0.01);
}

TEST(ResponseModelPrediction, SkipsChannelsWithUnusableInput) {
    const ResponseModel model({{"recognition", vector_channel(0)}, {"semantic", vector_channel(1)}},
                              manifest_for(kModelId));
    expect_default(model.predict(window_with({1, 1, 0}), "word"));  // wrong length
    const float nan = std::numeric_limits<float>::quiet_NaN();
    expect_default(model.predict(window_with({1, nan, nan, 0}), "word"));  // only half finite

    // 75 % finite is enough when the estimator imputes the rest.
    auto imputer = std::make_unique<ml::MedianImputer>();
    // Fitted on zeros, the imputer learns a median of 0 for each column, and that is what the NaN
    // is replaced with.
    imputer->fit(ml::Matrix::Zero(3, kVectorWidth));
    ChannelRecord imputing = vector_channel(0);
    imputing.estimator = ml::make_pipeline(picks_vector(0), std::move(imputer));
    const ResponseModel imputing_model({{"recognition", imputing}}, manifest_for(kModelId));
    // Three of four values are finite. The missing one is in column 2, while the estimator reads
    // column 0, so the filled value does not affect the score.
    EXPECT_TRUE(imputing_model.predict(window_with({1, 1, nan, 0}), "word").calibrated);

    ChannelRecord temporal = vector_channel(0);
    temporal.input = TEMPORAL_INPUT;
    // The input dimension has to follow the input kind: a temporal channel takes the flattened
    // resampled series, not the summary vector.
    temporal.input_dimension = kTemporalWidth;
    temporal.estimator = fixed_logistic(std::vector<double>(kTemporalWidth, 0.01), 0.0);
    const ResponseModel temporal_model({{"recognition", temporal}}, manifest_for(kModelId));
    ResponseWindow unsorted = window_with({0, 0, 0, 0});
    // The times are still in order at this point. This call shows that the channel works, so the
    // abstention below can be put down to the swapped times alone.
    EXPECT_TRUE(temporal_model.predict(unsorted, "word").calibrated);
    unsorted.times = {0.0, -0.5, 0.5, 1.0};  // cannot be resampled: the channel is skipped
    expect_default(temporal_model.predict(unsorted, "word"));
}

// Two members that read the first summary value and the first temporal value.
std::shared_ptr<const MixedResponseEnsemble> two_member_ensemble() {
    std::vector<double> temporal_weights(kTemporalWidth, 0.0);
    temporal_weights[0] = 1.0;  // step 0 of channel 0
    std::vector<MixedResponseEnsemble::Member> members{
        {"logistic", VECTOR_INPUT, picks_vector(0)},
        {"temporal", TEMPORAL_INPUT, fixed_logistic(temporal_weights, 0.0)}};
    // One weight per member, adding up to 1, so both members count equally.
    return std::make_shared<MixedResponseEnsemble>(std::move(members), kVectorWidth, std::vector<double>{0.5, 0.5});
}

ResponseModel multiview_model() {
    ChannelRecord record = vector_channel(0);
    record.estimator = two_member_ensemble();
    record.input = MULTIVIEW_INPUT;
    // A multiview row holds the summary values first and the flattened series after them, so its
    // length is the sum of both widths.
    record.input_dimension = kVectorWidth + kTemporalWidth;
    return ResponseModel({{"recognition", record}}, manifest_for(kModelId));
}

TEST(ResponseModelPrediction, MemberDisagreementCutsReliability) {
    const ResponseModel model = multiview_model();
    // The temporal member sees series value 0 at the first step: probability 0.5.
    const auto agree = model.predict(window_with({0, 0, 0, 0}), "word");
    // Both members give 0.5, so there is no spread and the reliability of 0.8 is kept in full.
    EXPECT_NEAR(agree.uncertainty, 1.0 - 0.8, 1e-12);

    // Members at 0.9 and 0.1: population spread 0.4, reliability cut to one fifth.
    ResponseWindow split = window_with({static_cast<float>(logit(0.9)), 0, 0, 0});
    // The resampling grid starts at the first timestamp and the baseline is zero, so this value
    // reaches the temporal member unchanged.
    split.series(0, 0) = static_cast<float>(logit(0.1));
    const auto cut = model.predict(split, "word");
    // The reliability drops to 0.8 * 0.2 = 0.16, leaving an uncertainty of 0.84, while the score
    // is still the equal-weight mean of 0.9 and 0.1.
    EXPECT_NEAR(cut.uncertainty, 1.0 - 0.8 * 0.2, 1e-6);
    EXPECT_NEAR(cut.recognition_score, 0.5, 1e-6);
}

TEST(MixedResponseEnsemble, WeightedMeanOfMemberViews) {
    std::vector<double> temporal_weights(kTemporalWidth, 0.0);
    temporal_weights[0] = 1.0;
    const MixedResponseEnsemble ensemble({{"a", VECTOR_INPUT, picks_vector(0)},
                                          {"b", TEMPORAL_INPUT, fixed_logistic(temporal_weights, 0.0)}},
                                         kVectorWidth, {0.75, 0.25});
    ml::Matrix rows = ml::Matrix::Zero(2, kVectorWidth + kTemporalWidth);
    rows(0, 0) = logit(0.9);
    // The temporal part of a row starts at index kVectorWidth, and the second member's weight sits
    // on its first entry.
    rows(0, kVectorWidth) = logit(0.1);
    rows(1, 0) = logit(0.2);
    rows(1, kVectorWidth) = logit(0.6);
    const ml::Matrix members = ensemble.member_probabilities(rows);
    EXPECT_NEAR(members(0, 0), 0.9, 1e-12);
    EXPECT_NEAR(members(0, 1), 0.1, 1e-12);
    const ml::Matrix proba = ensemble.predict_proba(rows);
    // Row 0 gives 0.75 * 0.9 + 0.25 * 0.1 = 0.7 and row 1 gives 0.75 * 0.2 + 0.25 * 0.6 = 0.3, so
    // the predicted labels are 1 and 0.
    EXPECT_NEAR(proba(0, 1), 0.7, 1e-12);
    EXPECT_NEAR(proba(1, 1), 0.3, 1e-12);
    EXPECT_NEAR(proba(1, 0), 0.7, 1e-12);
    EXPECT_EQ(ensemble.predict(rows), (ml::Labels(2) << 1, 0).finished());
    // Raw score of a model without a decision value is the clipped log-odds.
    EXPECT_NEAR(raw_score(ensemble, rows)(0), logit(0.7), 1e-9);

    // The first call has weights that do not add up to 1, the second an input name that is neither
    // the summary vector nor the series.
    EXPECT_THROW(MixedResponseEnsemble({{"a", VECTOR_INPUT, picks_vector(0)}}, kVectorWidth, {0.5}), InvalidArgument);
    EXPECT_THROW(MixedResponseEnsemble({{"a", "series", picks_vector(0)}}, kVectorWidth, {1.0}), InvalidArgument);

    // Packed and reloaded through the response model registry.
    const auto reloaded = ml::deserialize_classifier(ml::serialize_classifier(ensemble), response_model_registry());
    EXPECT_TRUE(reloaded->predict_proba(rows).isApprox(proba));
}

TEST(RawScore, DecisionValueOrClippedLogOdds) {
    const auto linear = picks_vector(1);
    const ml::Matrix rows = (ml::Matrix(2, kVectorWidth) << 0, 3, 0, 0, 0, -2, 0, 0).finished();
    // The linear model has a decision value of its own, so column 1 comes back as it is, with no
    // clipping.
    EXPECT_EQ(raw_score(*linear, rows), (ml::Vector(2) << 3, -2).finished());

    ml::RandomForestClassifier forest({.trees = 5, .max_depth = 2, .seed = 1});
    const ml::Matrix x = ml::Vector::LinSpaced(20, -1.0, 1.0);
    // Twenty evenly spaced points from -1 to 1 do not include 0, so the labels split ten to ten.
    forest.fit(x, (x.col(0).array() > 0.0).cast<int>().matrix());
    const ml::Vector p = forest.predict_proba(x).col(1);
    const ml::Vector scores = raw_score(forest, x);
    // The clipping check below proves something only if the forest is completely certain about the
    // last row, so this must hold first.
    ASSERT_EQ(p(19), 1.0);
    // The log-odds of p = 1 would be infinite; clipped to 0.999999 they are ln(999999), about
    // 13.8.
    EXPECT_NEAR(scores(19), std::log(0.999999 / (1 - 0.999999)), 1e-6);  // p = 1 is clipped
    for (Eigen::Index i = 0; i < x.rows(); ++i) {
        const double clipped = std::clamp(p(i), 1e-06, 0.999999);
        EXPECT_NEAR(scores(i), std::log(clipped / (1 - clipped)), 1e-9);
    }
}

TEST(PlanningProfiles, SmoothedHeldOutRatesAndVersionGates) {
    Json manifest = manifest_for(kModelId);
    // The first row holds the true negatives and false positives, the second the false negatives
    // and true positives. One success and one failure are added to each rate: sensitivity is (7 +
    // 1) / (10 + 2) and specificity (8 + 1) / (10 + 2).
    manifest["metrics"]["recognition"]["held_out"]["confusion_matrix"] = Json::parse("[[8, 2], [3, 7]]");
    const ResponseModel model({{"recognition", vector_channel(0)}, {"semantic", vector_channel(1)},
                               {"letter", vector_channel(2)}},
                              manifest);
    const auto profiles = model.planning_profiles();
    EXPECT_TRUE(profiles.at("recognition").enabled);
    EXPECT_DOUBLE_EQ(profiles.at("recognition").sensitivity, 8.0 / 12.0);
    EXPECT_DOUBLE_EQ(profiles.at("recognition").specificity, 9.0 / 12.0);
    EXPECT_EQ(profiles.at("recognition").source, "held-out participant response performance, smoothed");
    // Without counts the same smoothing gives (0 + 1) / (0 + 2), which is chance level.
    EXPECT_DOUBLE_EQ(profiles.at("letter").sensitivity, 0.5);  // no metrics for this channel
    EXPECT_DOUBLE_EQ(profiles.at("letter").specificity, 0.5);

    // A protocol version missing from the manifest disables all channels, whereas an unknown
    // embedding version, tried next, disables the semantic channel alone.
    for (const auto& [name, profile] : model.planning_profiles(std::nullopt, "2.0")) EXPECT_FALSE(profile.enabled) << name;
    const auto unknown_embedding = model.planning_profiles("emb-2", "1.0");
    EXPECT_TRUE(unknown_embedding.at("recognition").enabled);
    EXPECT_FALSE(unknown_embedding.at("semantic").enabled);
    EXPECT_TRUE(unknown_embedding.at("letter").enabled);
    EXPECT_TRUE(model.planning_profiles("emb-1", "1.0").at("semantic").enabled);
}

// Gives each test a valid artifact on disk: a folder named after the model id, inside a parent
// that stands for the participant. Tests then damage the copy through write or set_manifest, and
// the parent is removed afterwards.
class ResponseArtifact : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("tavrin_artifact_" + std::to_string(::getpid())) / kModelId;
        // Clears anything left by an earlier run that had the same process id and did not reach
        // TearDown.
        fs::remove_all(folder_.parent_path());
        fs::create_directories(folder_);
        write(multiview_model(), manifest_for(kModelId));
    }
    void TearDown() override { fs::remove_all(folder_.parent_path()); }

    // Writes the model file, then the manifest with the file's digest, as the trainer does.
    void write(const ResponseModel& model, Json manifest) {
        write_response_model_file(folder_ / MODEL_FILE, model);
        // The digest covers the bytes on disk, so it can be taken only after the model file is
        // written. The manifest is a copy, and the caller's object keeps its own content.
        manifest["sha256"] = sha256_file(folder_ / MODEL_FILE);
        write_file_atomic(folder_ / MANIFEST_FILE, dump_indented(manifest));
    }
    Json manifest() const { return parse_json(read_file(folder_ / MANIFEST_FILE)); }
    // Stores the manifest as given, without refreshing the digest, which lets a test save one that
    // does not match the model file.
    void set_manifest(const Json& manifest) { write_file_atomic(folder_ / MANIFEST_FILE, dump_indented(manifest)); }

    fs::path folder_;
};

TEST_F(ResponseArtifact, ReloadPredictsAsBeforeFromFolderOrFile) {
    const ResponseModel original = multiview_model();
    ResponseWindow window = window_with({0.7f, 0, 0, 0});
    // Both members get a nonzero input, so a fault in reloading either of them would change the
    // estimate.
    window.series(0, 0) = -1.3f;
    for (const fs::path& path : {folder_, folder_ / MODEL_FILE}) {
        const auto loaded = load_response_model(path);
        ASSERT_FALSE(loaded->is_neutral());
        EXPECT_EQ(loaded->model_id(), kModelId);
        EXPECT_EQ(loaded->manifest()["sha256"], sha256_file(folder_ / MODEL_FILE));
        EXPECT_EQ(loaded->predict(window, "word"), original.predict(window, "word"));
    }
}

TEST_F(ResponseArtifact, ChecksSchemaThenDigestThenIdentity) {
    Json wrong_schema = manifest();
    wrong_schema["artifact_schema"] = 2;
    wrong_schema["sha256"] = "0";  // the schema is checked first
    set_manifest(wrong_schema);
    expect_error([&] { load_response_model(folder_); }, "Unsupported response artifact schema.");

    // Restores a valid artifact, so that the next failure has a single cause.
    write(multiview_model(), manifest_for(kModelId));
    std::string bytes = read_file(folder_ / MODEL_FILE);
    bytes[bytes.size() / 2] ^= 0x01;  // decoding this would fail too, but the digest comes first
    write_file_atomic(folder_ / MODEL_FILE, bytes);
    expect_error([&] { load_response_model(folder_); }, "Response model integrity check failed.");

    // The digest is recomputed by write and therefore matches. What differs is the id: the
    // manifest names another model than the folder and the model it was written from.
    write(multiview_model(), manifest_for("ffffffffffffffffffffffffffffffff"));
    expect_error([&] { load_response_model(folder_); }, "Response artifact identity mismatch.");

    // A well-formed file of another type.
    write_file_atomic(folder_ / MODEL_FILE, ml::serialize_classifier(*picks_vector(0)));
    Json other = manifest_for(kModelId);
    // A fresh digest lets the file pass the integrity check, so the refusal comes from finding a
    // plain classifier where a response model is expected.
    other["sha256"] = sha256_file(folder_ / MODEL_FILE);
    set_manifest(other);
    expect_error([&] { load_response_model(folder_); }, "Response artifact identity mismatch.");
}

TEST_F(ResponseArtifact, MissingOrMalformedManifestPropagates) {
    // Unlike a missing folder, which yields the neutral model, an existing folder with a broken or
    // absent manifest is an error.
    write_file_atomic(folder_ / MANIFEST_FILE, "{not json");
    EXPECT_THROW(load_response_model(folder_), Error);
    fs::remove(folder_ / MANIFEST_FILE);
    EXPECT_THROW(load_response_model(folder_), Error);
}

TEST_F(ResponseArtifact, ActiveIdMustBeThirtyTwoLowerHexDigits) {
    const fs::path participant = folder_.parent_path();
    // With no active file yet, the result is empty instead of an error; a badly formed id below is
    // treated the same way.
    EXPECT_EQ(read_active_model_id(participant), std::nullopt);
    for (const auto& [id, accepted] : std::vector<std::pair<std::string, bool>>{
             {kModelId, true}, {"0123456789ABCDEF0123456789ABCDEF", false}, {"../escape", false}, {"abc", false}}) {
        // The rejected ids are, in turn, in uppercase, a relative path, and too short.
        write_file_atomic(participant / ACTIVE_FILE, dump_indented(Json{{"model_id", id}, {"reason", "x"}}));
        EXPECT_EQ(read_active_model_id(participant).has_value(), accepted) << id;
    }
}

}  // namespace
}  // namespace tavrin
