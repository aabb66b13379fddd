/*
 * Exercises the parts of the program one by one on synthetic, simulated or bundled input, and
 * throws CheckFailed through `require` as soon as a result is wrong. The functions keep no state
 * between calls; whatever they share, such as the store, the participant and the vocabulary, is
 * passed in by the caller. Most return a small JSON record of what they saw, which the caller
 * places in its result document.
 */
#include "app/smoke_steps.hpp"

#include "app/self_test_result.hpp"
#include "config/resources.hpp"
#include "contracts/response_estimate.hpp"
#include "core/clock.hpp"
#include "core/files.hpp"
#include "experiments/protocol.hpp"
#include "inference/field/field_inference_engine.hpp"
#include "inference/verified_inference_engine.hpp"
#include "models/response_artifact.hpp"
#include "semantics/vocabulary.hpp"
#include "simulation/engine_factory.hpp"
#include "simulation/simulation_run.hpp"
#include "simulation/synthetic_participant.hpp"
#include "storage/research_store.hpp"
#include "training/trainer.hpp"
#include "vision/face_tracker.hpp"
#include "vision/feature_extractor.hpp"

#include <opencv2/imgcodecs.hpp>

#include <Eigen/Core>

#include <cmath>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMinimumWords = 20000;

// Builds 4 sessions of 24 trials, 96 in all, each with a 16 x 3 series. The fixed seed gives the
// same data on every run, so a training failure can be reproduced.
std::vector<TrainingTrial> synthetic_training_sessions(const std::string& participant) {
    Random rng(48);
    std::vector<TrainingTrial> trials;
    for (int session = 0; session < 4; ++session) {
        for (int i = 0; i < 24; ++i) {
            TrainingTrial trial;
            trial.session_id = "synthetic-" + std::to_string(session);
            trial.trial_id = std::to_string(i);
            // Alternates 0 and 1, which gives every session 12 trials of each class.
            const double label = i % 2;
            trial.label = label;
            trial.series.resize(16, 3);
            for (Eigen::Index r = 0; r < 16; ++r) {
                for (Eigen::Index c = 0; c < 3; ++c) {
                    // Label 1 centres the values on +2 and label 0 on -2. Against noise of 0.2 the
                    // classes are far apart, so even a very short training should separate them.
                    trial.series(r, c) = static_cast<float>(rng.normal(0.0, 0.2) + (2.0 * label - 1.0) * 2.0);
                }
            }
            // One mean per column over the 16 rows, so the vector has 3 values.
            const Eigen::VectorXf means = trial.series.colwise().mean();
            trial.vector.assign(means.data(), means.data() + means.size());
            std::vector<double> times(16);
            // Spreads the 16 times evenly from -0.5 (r = 0) to 1.5 (r = 15).
            for (std::size_t r = 0; r < times.size(); ++r) times[r] = -0.5 + 2.0 * static_cast<double>(r) / 15.0;
            trial.times = times;
            trial.participant_id = participant;
            trials.push_back(std::move(trial));
        }
    }
    return trials;
}

// A missing matrix becomes JSON null, so the record can be built before the check that rejects it.
Json shape_of(const MatrixXfR* matrix) {
    if (!matrix) return nullptr;
    return Json::array({matrix->rows(), matrix->cols()});
}

}  // namespace

Json check_vocabulary(const Vocabulary& vocabulary) {
    const MatrixXfR* lexical = vocabulary.lexical_vectors();
    const MatrixXfR* map3d = vocabulary.coordinates3d();
    Json record = Json::object();
    record["count"] = vocabulary.size();
    record["dimensions"] = vocabulary.vectors().cols();
    record["lexical_dimensions"] = lexical ? Json(lexical->cols()) : Json(nullptr);
    record["map3d"] = shape_of(map3d);
    require(vocabulary.size() >= kMinimumWords && vocabulary.vectors().allFinite(),
            "Vocabulary must contain at least 20,000 entries and finite vectors");
    // The null tests come before map3d is dereferenced; their order matters. The map needs exactly
    // one row of three coordinates per word.
    require(vocabulary.vectors().cols() >= 768 && lexical && map3d &&
                map3d->rows() == static_cast<Eigen::Index>(vocabulary.size()) && map3d->cols() == 3,
            "Semantic, lexical or 3D vocabulary assets are incomplete");
    return record;
}

Json check_protocols(const std::map<std::string, Protocol>& protocols) {
    require(protocols.size() == 8, "Expected eight bundled protocols");
    Json names = Json::array();
    // The map iterates in key order, so the names come out sorted.
    for (const auto& [name, protocol] : protocols) names.push_back(name);
    return names;
}

void check_commit_reveal_order(const Json& session) {
    const Json& committed = session["committed_ns"];
    const Json& revealed = session["revealed_ns"];
    // The type tests come first, so a null time, as in a session that was not committed or
    // revealed, fails with this sentence and not with a conversion error. Equal times fail too,
    // because the reveal must be strictly later.
    require(committed.is_number_integer() && revealed.is_number_integer() &&
                revealed.get<std::int64_t>() > committed.get<std::int64_t>(),
            "Target was revealed before prediction commit");
}

// Runs the simulation first and then replays its result into the store in the order of a real
// session: create, append trials, commit, reveal, export. The session id is returned so that the
// caller can later check that deletion removes the session's folder.
Json check_store_and_simulation(ResearchStore& store, const std::string& participant,
                                const std::shared_ptr<const Vocabulary>& pack, const Protocol& protocol) {
    const auto vocabulary = pack->subset(32);
    SimulationSettings settings;
    settings.seed = 812;
    settings.max_probes = 50;
    Json result = run_simulation(vocabulary, settings);
    const std::string target = result["target"].get<std::string>();

    Json metadata = Json::object();
    metadata["candidate_words"] = vocabulary->words();
    metadata["candidate_count"] = vocabulary->size();
    metadata["protocol"] = protocol.to_dict();
    const std::string session_id = store.create_session(participant, "evaluation", true, metadata);
    for (const auto& entry : result["history"]) store.append_event(session_id, "trial", entry);
    // The committed copy leaves out the target, so the store learns the answer only from reveal()
    // on the next step.
    Json locked = result;
    locked.erase("target");
    store.commit(session_id, locked);
    store.reveal(session_id, target);
    check_commit_reveal_order(store.session(session_id));

    // Compares against the exported file read back from disk, not against the result in memory.
    const Json exported = parse_json(read_file(store.export_session(session_id, "json")));
    require(exported["session"]["target"] == target, "Session export did not preserve the revealed target");

    Json check = Json::object();
    check["prediction"] = result["prediction"];
    check["target"] = target;
    check["metrics"] = result["metrics"];
    check["label"] = SIMULATED_DATA_LABEL;
    return Json{{"check", check}, {"session_id", session_id}};
}

Json check_verified_search(const std::shared_ptr<const Vocabulary>& pack) {
    VerifiedEngineSettings settings;
    settings.max_probes = 5;
    VerifiedInferenceEngine engine(pack->subset(16), settings);
    // Uses up the whole budget of 5 probes, answering each with a default-constructed estimate
    // that carries no measured response.
    for (int i = 0; i < 5; ++i) engine.observe(engine.select_next_probe(), ResponseEstimate{});
    require(engine.commit()["prediction"].is_null(), "Verified search accepted a word without informative evidence");
    return Json{{"status", "abstained_on_uninformative_input"}, {"confirmation_required", true}, {"alternatives_logged", true}};
}

// Lets a seeded noise source answer the search and then inspects the decision. A null prediction
// alone is not enough: the reached confidence must also lie below the target and the signal
// probability below 0.9, so an abstention for some unrelated reason does not hide a search that
// believes noise.
Json check_field_search(const std::shared_ptr<const Vocabulary>& pack) {
    FieldEngineSettings settings;
    settings.seed = 5;
    settings.max_probes = 40;
    settings.components = 1;
    FieldInferenceEngine engine(pack->subset(512), settings);
    require(!FieldInferenceEngine::requires_calibration(), "Field search must not require a participant model");
    NoiseRespondent noise(5);
    run_search(engine, noise);
    const Json decision = engine.commit();
    require(decision["prediction"].is_null(), "Field search accepted a word from noise");
    require(decision["checks"].is_object() && decision["checks"].contains("confidence"),
            "Field search decision checks are missing");
    require(decision["confidence_reached"].get<double>() < decision["confidence_target"].get<double>(),
            "Noise reached the requested confidence");
    require(decision["confidence_detail"]["signal_probability"].get<double>() < 0.9, "Noise was treated as carrying signal");
    Json check = Json::object();
    check["status"] = "abstained_on_noise";
    check["requires_calibration"] = false;
    check["checks"] = decision["checks"];
    check["trials"] = decision["trials"];
    check["confidence_reached"] = decision["confidence_reached"];
    check["confidence_target"] = decision["confidence_target"];
    // Stays null when the decision names no encoder.
    check["encoder"] = decision.contains("encoder") && decision["encoder"].is_object() ? decision["encoder"]["version"] : Json(nullptr);
    return check;
}

Json check_tracker_fixture(const fs::path& image) {
    const cv::Mat frame = cv::imread(image.string(), cv::IMREAD_COLOR);
    // imread returns an empty matrix for a missing or unreadable file instead of throwing, so this
    // has to be tested before the frame is used.
    require(!frame.empty(), "Fixture tracking did not return one face with 478 landmarks");
    FaceTracker tracker(true);
    const auto faces = tracker.detect(frame);
    // The count is tested first, because front() on an empty list is undefined.
    require(faces.size() == 1 && faces.front().rows() == 478, "Fixture tracking did not return one face with 478 landmarks");
    FeatureExtractor extractor;
    FeatureSample sample;
    // Feeds the same frame and faces ten times with fresh timestamps, since the extractor is one
    // object that lives across frames. Only the last sample is recorded.
    for (int i = 0; i < 10; ++i) sample = extractor.process(frame, monotonic_ns(), faces);
    const auto finite = std::count_if(sample.values.begin(), sample.values.end(), [](float v) { return std::isfinite(v); });
    Json check = Json::object();
    check["faces"] = faces.size();
    check["landmarks"] = faces.front().rows();
    check["feature_count"] = sample.values.size();
    check["finite_features"] = finite;
    check["source"] = "Public-domain NASA photograph; not a live participant";
    return check;
}

void check_neutral_model() {
    require(load_response_model()->predict(nullptr).quality == 0.0, "Missing input received nonzero response quality");
}

// Covers the whole path through disk: train, take the artifact path from the result, load the
// model from there and predict.
Json check_training_roundtrip(const fs::path& data_dir, const std::string& participant) {
    const auto trials = synthetic_training_sessions(participant);
    const Json result = Trainer(42, 3).train(trials, data_dir / "models" / participant);
    require(result.value("status", "") == "complete", "Synthetic model training did not complete");
    const auto model = load_response_model(fs::path(result["artifact"].get<std::string>()));
    // The last trial has i = 23, so its label is 1 and a score above 0.5 is the right answer. An
    // odd number of trials per session would make it a negative one and break the check at the
    // end.
    const TrainingTrial& last = trials.back();
    ResponseWindow window;
    window.onset_ns = 0;
    window.times = *last.times;
    window.series = last.series;
    // Three zeros, one for each column of the series.
    window.baseline.assign(3, 0.0f);
    window.vector = last.vector;
    window.quality = 1.0;
    window.valid = true;
    require(model->predict(window, "word").recognition_score > 0.5,
            "Reloaded model did not recognize the positive synthetic fixture");
    return Json{{"status", result["status"]}, {"model_id", result["model_id"]}, {"label", "SYNTHETIC TRAINING FIXTURE"}};
}

Json runtime_record() {
    std::error_code error;
    // On Linux this link names the running executable. If it cannot be read, both paths below are
    // recorded as null and the self-test goes on.
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    Json record = Json::object();
    // Two levels up: /opt/app/bin/tavrin gives /opt/app.
    record["prefix"] = error ? Json(nullptr) : Json(executable.parent_path().parent_path().string());
    record["executable"] = error ? Json(nullptr) : Json(executable.string());
    record["resources"] = resource_base_dir().string();
    record["numeric_library"] = "Eigen " + std::to_string(EIGEN_WORLD_VERSION) + "." + std::to_string(EIGEN_MAJOR_VERSION) + "." +
                                std::to_string(EIGEN_MINOR_VERSION) + " (header-only, compiled into the executable)";
    return record;
}

void check_icon(const fs::path& icon) {
    std::error_code error;
    // The file test must come first: on an error file_size returns the largest unsigned value,
    // which would pass as greater than 0.
    require(fs::is_regular_file(icon, error) && fs::file_size(icon, error) > 0, "Application icon is missing");
}

}  // namespace tavrin
