/*
 * Drives one calibration session from a generated video and judges the result from what the store
 * and the camera left behind. run_collection_smoke() makes a scratch store, run_collection() sees
 * to the display and the QApplication, and CollectionRun does the rest inside its own event loop.
 * There start() builds and connects the parts, Qt signals carry the session between worker and
 * presenter, and finish() stops everything, checks the record and writes the document. Camera
 * samples arrive on another thread and go both to the window builder shared with the worker and to
 * a tally behind a mutex.
 */
#include "app/collection_smoke.hpp"

#include "app/display.hpp"
#include "app/scratch_store.hpp"
#include "app/self_test_result.hpp"
#include "camera/camera_service.hpp"
#include "config/app_config.hpp"
#include "config/log.hpp"
#include "core/files.hpp"
#include "config/resources.hpp"
#include "experiments/experiment_worker.hpp"
#include "experiments/protocol.hpp"
#include "experiments/stimulus_presenter.hpp"
#include "semantics/vocabulary.hpp"
#include "signals/window_builder.hpp"
#include "storage/research_store.hpp"

#include <opencv2/core/mat.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

constexpr const char* kFixtureLabel = "PUBLIC-DOMAIN VIDEO FIXTURE; NO LIVE PARTICIPANT";
constexpr const char* kTargetNote = "AUTOMATED FIXTURE TEST";
constexpr const char* kRecoveryPrefix = "Fixture required recovery: ";
constexpr int kFixtureSide = 512;
constexpr double kFixtureFps = 30.0;
constexpr std::size_t kCandidateCount = 16;
constexpr int kProbeCount = 5;
// One of the five windows may be invalid without failing the run.
constexpr int kMinValidWindows = 4;
// At 30 fps this puts about 54 frames ahead of the first trial.
constexpr int kWorkerStartDelayMs = 1800;
constexpr int kTargetAcknowledgeMs = 5;
constexpr int kTimeoutMs = 30000;
constexpr int kWorkerWaitMs = 5000;

// A probe takes nominally 500 + 100 + 800 = 1400 ms, so five take 7 s. With the worker's 1.8 s
// delay that is about 9 s, inside both the 30 s timeout and the 20 s default video. Lengthening a
// phase here means checking both limits again.
Protocol fixture_protocol() {
    return Protocol::from_dict(Json{{"name", "fixture_collection"},
                                    {"instruction_mode", "automatic"},
                                    {"instruction_min_ms", 0},
                                    {"instruction_words_per_minute", 60000},
                                    {"fixation_ms", 0},
                                    {"baseline_min_ms", 500},
                                    {"baseline_max_ms", 500},
                                    {"probe_ms", 100},
                                    {"response_ms", 800},
                                    {"isi_min_ms", 0},
                                    {"isi_max_ms", 0},
                                    {"max_probes", kProbeCount},
                                    {"vocabulary_size", static_cast<int>(kCandidateCount)},
                                    {"strategy", "adaptive"},
                                    {"baseline_mode", "none"}});
}

// `frame_count` copies of the shipped face photograph as a 512 x 512 Motion-JPEG AVI at 30 fps.
void write_fixture_video(const fs::path& file, int frame_count) {
    const fs::path photo_path = resource_path("assets/face_fixture.png");
    cv::Mat photo = cv::imread(photo_path.string(), cv::IMREAD_COLOR);
    // imread reports a missing or unreadable file as an empty image, not as an exception.
    if (photo.empty()) throw Error("The face fixture image could not be read: " + photo_path.string());
    if (photo.cols != kFixtureSide || photo.rows != kFixtureSide) {
        cv::resize(photo, photo, cv::Size(kFixtureSide, kFixtureSide), 0, 0, cv::INTER_AREA);
    }
    create_private_directories(file.parent_path());
    // The writer creates its file with the umask's mode; made private first, it keeps that mode.
    create_private_file(file);
    // OpenCV's built-in Motion-JPEG writer needs no outside codec. The writer is local, so the AVI
    // is completed when this function returns, before start() hands the file to the camera.
    cv::VideoWriter writer(file.string(), cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'),
                           kFixtureFps, photo.size());
    if (!writer.isOpened()) throw Error("The collection fixture video could not be written: " + file.string());
    for (int i = 0; i < frame_count; ++i) writer.write(photo);
}

// Counts newline characters, so a last line without one is left out and a file that cannot be
// opened gives 0.
std::int64_t line_count(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
}

// What the camera delivered, gathered on its processing thread and read after it stopped.
class SampleTally {
public:
    void add(const FeatureSample& sample) {
        std::lock_guard lock(mutex_);
        ++count_;
        quality_sum_ += sample.quality;
        // Once cleared the flag stays cleared, so one bad sample fails the run. Equal times pass:
        // capture 100 with processed 100 is in order, processed 99 is not.
        if (sample.capture_ns <= 0 || sample.processed_ns < sample.capture_ns) ordered_ = false;
    }
    void add_error(const std::string& message) {
        std::lock_guard lock(mutex_);
        errors_.push_back(message);
    }

    std::int64_t count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }
    // No samples at all counts as out of order, so a silent camera cannot pass.
    bool ordered() const {
        std::lock_guard lock(mutex_);
        return count_ > 0 && ordered_;
    }
    double mean_quality() const {
        std::lock_guard lock(mutex_);
        return count_ > 0 ? quality_sum_ / static_cast<double>(count_) : 0.0;
    }
    // An empty result means no camera error was reported; check() relies on that.
    std::string errors() const {
        std::lock_guard lock(mutex_);
        std::string joined;
        for (const std::string& error : errors_) joined += (joined.empty() ? "" : "; ") + error;
        return joined;
    }

private:
    // Mutable so that the const readers can lock it too.
    mutable std::mutex mutex_;
    std::int64_t count_ = 0;
    double quality_sum_ = 0.0;
    bool ordered_ = true;
    std::vector<std::string> errors_;
};

// One fixture session from start to result, for a single call of run(). Apart from the camera
// callbacks, its methods run on the thread that created it, so `finished_` and `document_` need no
// lock.
class CollectionRun {
public:
    CollectionRun(fs::path output, const fs::path& store_dir, int fixture_frames)
        : output_(std::move(output)),
          fixture_(store_dir / "cache" / "collection_fixture.avi"),
          fixture_frames_(fixture_frames),
          store_(store_dir) {
        document_ = self_test_document();
        document_["label"] = kFixtureLabel;
    }

    ~CollectionRun() {
        // Whatever happened, the worker's thread and the camera's threads end before their owners.
        if (worker_) {
            // Unlike the wait in finish(), this one has no time limit: a worker that outlasted
            // those five seconds still uses the store and the builder, which must not go away
            // under it.
            worker_->stop();
            worker_->wait();
        }
        if (camera_) camera_->stop();
    }

    int run() {
        // Written before any work, so a run that dies midway still leaves a document; finish()
        // writes the final one to the same path.
        write_self_test_result(output_, document_);
        // start() has to run inside the loop. If it failed before exec(), the quit() in finish()
        // would have no effect and the loop would then wait with nothing left to end it.
        QTimer::singleShot(0, &loop_, [this] { start(); });
        loop_.exec();
        // Any status but "passed", or none, gives exit status 1.
        return document_.value("status", "") == "passed" ? 0 : 1;
    }

private:
    void start() {
        try {
            participant_ = store_.create_participant();
            write_fixture_video(fixture_, fixture_frames_);

            CameraCallbacks callbacks;
            // Called on the camera's processing thread, hence the lock in the tally.
            callbacks.on_sample = [this](const FeatureSample& sample) {
                builder_->add(sample);
                tally_.add(sample);
            };
            callbacks.on_error = [this](const std::string& message) { tally_.add_error(message); };
            camera_ = std::make_unique<CameraService>(std::move(callbacks));
            camera_->grant_consent(/*retain_video=*/true);

            const Protocol protocol = fixture_protocol();
            presenter_ = std::make_unique<StimulusPresenter>(protocol);
            const Json camera_info{{"source", "public-domain video fixture"}, {"test_fixture", true}};
            // The subset has as many words as the protocol's vocabulary_size; both come from
            // kCandidateCount.
            worker_ = std::make_unique<ExperimentWorker>(store_, Vocabulary::load()->subset(kCandidateCount),
                                                         participant_, "calibration", /*simulated=*/false, protocol,
                                                         builder_, std::nullopt, camera_info);
            // Connected before anything starts, since Qt drops a signal that has no receiver yet.
            wire();

            // Armed before the camera starts, so the limit also covers the worker's start delay.
            // If the run has ended by then, finish() returns at once.
            QTimer::singleShot(kTimeoutMs, &loop_, [this] { finish("Fixture collection timed out"); });
            camera_->start(CameraRequest::video_file(fixture_, /*realtime=*/true));
            QTimer::singleShot(kWorkerStartDelayMs, &loop_, [this] {
                // finish() may already have stopped the worker, for example after a camera start
                // that threw; it must not be started after that.
                if (!finished_) worker_->start();
            });
        } catch (const std::exception& error) {
            // Exceptions must not pass through Qt's event loop, so a failed set-up ends as a
            // failed result.
            finish(error.what());
        }
    }

    // Links worker and presenter in both directions and sends each way a session can end to
    // finish(). With `loop_` as the context object, those handlers run on the loop's thread even
    // when the worker's thread emits the signal.
    void wire() {
        StimulusPresenter* presenter = presenter_.get();
        ExperimentWorker* worker = worker_.get();
        QObject::connect(worker, &ExperimentWorker::request_stimulus, presenter, &StimulusPresenter::present);
        // No participant is there to confirm the target, so a timer acknowledges it after 5 ms.
        QObject::connect(worker, &ExperimentWorker::request_target, presenter, [presenter, worker](const QString& target) {
            presenter->show_target(target, QString::fromUtf8(kTargetNote));
            QTimer::singleShot(kTargetAcknowledgeMs, worker, &ExperimentWorker::acknowledge_target);
        });
        QObject::connect(presenter, &StimulusPresenter::trial_done, worker, &ExperimentWorker::stimulus_done);
        QObject::connect(presenter, &StimulusPresenter::response_closed, worker, &ExperimentWorker::response_closed);
        // Recording has to wait for this signal because the session's id names the folder it goes
        // to.
        QObject::connect(worker, &ExperimentWorker::session_started, &loop_, [this](const QString& session_id) {
            try {
                camera_->begin_recording(store_.session_dir(session_id.toStdString()));
            } catch (const std::exception& error) {
                finish(error.what());
            }
        });
        QObject::connect(worker, &ExperimentWorker::completed, &loop_, [this] { finish(std::nullopt); });
        QObject::connect(worker, &ExperimentWorker::failed, &loop_,
                         [this](const QString& message) { finish(message.toStdString()); });
        // Nobody can answer a recovery request here, so it counts as a failure.
        QObject::connect(worker, &ExperimentWorker::request_recovery, &loop_,
                         [this](const QString& reason) { finish(kRecoveryPrefix + reason.toStdString()); });
        QObject::connect(presenter, &StimulusPresenter::aborted, &loop_,
                         [this] { finish("The stimulus window was closed during the fixture collection"); });
    }

    // Runs once, whichever of completion, failure, recovery or the timeout comes first.
    void finish(std::optional<std::string> error) {
        if (finished_) return;
        // Set before the teardown, so a signal raised by it, such as `aborted` from closing the
        // presenter, finds the run finished and does not start a second teardown.
        finished_ = true;
        if (worker_) worker_->stop();
        if (presenter_) {
            presenter_->cancel_presentation();
            presenter_->close();
        }
        // The presenter has been cancelled by now, so the worker has been told to stop and has no
        // presentation left to wait for. The limit keeps a stuck worker from holding back the
        // result.
        if (worker_) worker_->wait(kWorkerWaitMs);
        // Read while the camera is still running; the frame rates in the document come from here.
        const Json quality = camera_ ? camera_->get_quality() : Json::object();
        // Stopped before check(), which reads the tally and counts the recorded frames.
        if (camera_) camera_->stop();
        try {
            // check() throws at the first broken expectation, so "passed" is set when all of them
            // hold.
            check(error, quality);
            document_["status"] = "passed";
        } catch (const std::exception& failure) {
            Logger("tavrin.collection").exception("Fixture collection failed", failure);
            record_failure(document_, failure);
        }
        try {
            write_self_test_result(output_, document_);
        } catch (const std::exception& failure) {
            Logger("tavrin.collection").exception("Fixture collection result could not be written", failure);
            // run() takes the exit status from this document, so a result that could not be
            // written must not count as passed.
            document_["status"] = "failed";
        }
        std::error_code ignored;
        // The error code overload keeps a failed removal from throwing out of a Qt handler or
        // hiding the result.
        fs::remove(fixture_, ignored);
        loop_.quit();
    }

    void check(const std::optional<std::string>& error, const Json& quality) {
        // Comes first because a run that failed early may have no worker, which is used below.
        // value_or is needed because the message is evaluated even when there is no error.
        require(!error, error.value_or(""));
        const std::string camera_errors = tally_.errors();
        require(camera_errors.empty(), camera_errors);

        const std::optional<std::string> session_id = worker_->session_id();
        int windows = 0;
        int valid_windows = 0;
        bool timing_stored = false;
        std::string status;
        // Without a session the status stays empty, so the requirement below fails before
        // `*session_id` is read.
        if (session_id) {
            status = store_.session(*session_id).value("status", "");
            for (const Json& event : store_.events(*session_id)) {
                if (event["kind"] == "window") {
                    ++windows;
                    // A window whose payload lacks "valid" counts as invalid.
                    if (event["payload"].value("valid", false)) ++valid_windows;
                }
                if (event["kind"] == "presentation_timing") timing_stored = true;
            }
        }
        // Five windows with four valid pass; five with three valid fail, and so do four windows
        // that are all valid.
        require(status == "complete" && windows == kProbeCount && valid_windows >= kMinValidWindows,
                "Fixture collection did not complete five trials with at least four valid windows");
        const fs::path session_dir = store_.session_dir(*session_id);
        require(fs::exists(session_dir / "camera.avi"), "Opt-in fixture recording was not saved");
        require(fs::exists(session_dir / "frame_timestamps.jsonl"), "Opt-in fixture recording has no frame ledger");
        require(tally_.ordered(), "Capture and processing timestamps are missing or out of order");
        require(timing_stored, "Fixture collection stored no presentation timing");

        // Filled in after the last requirement, so a failed document carries none of these values.
        document_["session_id"] = *session_id;
        document_["windows"] = windows;
        document_["valid_windows"] = valid_windows;
        document_["processed_frames"] = tally_.count();
        document_["capture_fps"] = quality.value("actual_fps", 0.0);
        document_["processed_fps"] = quality.value("processed_fps", 0.0);
        // Can differ from processed_frames: the recording begins with the session, while the tally
        // counts from the camera's start.
        document_["recording_frames"] = line_count(session_dir / "frame_timestamps.jsonl");
        document_["quality"] = tally_.mean_quality();
        document_["timestamps"] = "monotonic capture, processing and Qt paint events saved";
        document_["model"] = "untrained; neutral response";
    }

    fs::path output_;
    fs::path fixture_;
    int fixture_frames_;
    Json document_;
    ResearchStore store_;
    std::string participant_;
    // Shared by the camera callback, which adds samples, and the worker.
    std::shared_ptr<WindowBuilder> builder_ = std::make_shared<WindowBuilder>();
    SampleTally tally_;
    QEventLoop loop_;
    bool finished_ = false;
    // Members are destroyed in reverse order: worker, presenter and camera go first, then the
    // loop, tally, builder and store they use. Keep these three last.
    std::unique_ptr<CameraService> camera_;
    std::unique_ptr<StimulusPresenter> presenter_;
    std::unique_ptr<ExperimentWorker> worker_;
};

// The result of a run that could not start: the store (or its scratch folder) could not be made.
int record_start_failure(const fs::path& output, const std::exception& error) {
    Logger("tavrin.collection").exception("Fixture collection could not start", error);
    Json document = self_test_document();
    document["label"] = kFixtureLabel;
    record_failure(document, error);
    return write_self_test_result(output, document);
}

}  // namespace

int run_collection_smoke(const fs::path& output, const AppConfig& config) {
    // Declared outside the try block so that the scratch store outlives the run that uses its
    // path.
    std::optional<ScratchStore> scratch;
    try {
        scratch.emplace(config.data_dir);
    } catch (const std::exception& error) {
        return record_start_failure(output, error);
    }
    return run_collection(output, scratch->path());
}

int run_collection(const fs::path& output, const fs::path& store_dir, int fixture_frames) {
    // Tested before the QApplication is made, because Qt ends the process when it finds no usable
    // platform, and no result would be written.
    if (!display_available()) {
        return record_start_failure(output, Error("The collection self-test needs a display: set DISPLAY or QT_QPA_PLATFORM"));
    }
    // QApplication keeps references to argc and argv for its whole life, so they are static.
    static int qt_argc = 1;
    static char program[] = "tavrin";
    static char* qt_argv[] = {program, nullptr};
    std::unique_ptr<QApplication> owned;
    // A process can hold one application object, so an existing one is used. A new one is declared
    // before the run and so outlives its presenter.
    if (!QApplication::instance()) owned = std::make_unique<QApplication>(qt_argc, qt_argv);
    try {
        CollectionRun run(output, store_dir, fixture_frames);
        return run.run();
    } catch (const std::exception& error) {
        // Only opening the store can fail before the run writes its own result.
        return record_start_failure(output, error);
    }
}

}  // namespace tavrin
