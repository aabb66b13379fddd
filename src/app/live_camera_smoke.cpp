/*
 * Runs a real camera for a set time and writes a JSON verdict. The check writes an initial
 * document, then blocks in its own event loop, where timers connect the camera, poll it and end
 * the run. The camera service reports samples and errors through callbacks, which only touch
 * atomic counters and a mutex-guarded string that the event-loop side reads. Closing the notice,
 * an error or the time running out all lead to one finish step, which stops the service, judges
 * the counts, writes the document and quits the loop.
 */
#include "app/live_camera_smoke.hpp"

#include "app/display.hpp"
#include "app/self_test_result.hpp"
#include "config/appearance.hpp"
#include "config/log.hpp"
#include "config/resources.hpp"
#include "contracts/feature_layout.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace tavrin {

namespace {

constexpr const char* kTransportCheckLabel = "LIVE CAMERA TRANSPORT CHECK; NO WORD-ACCURACY EVALUATION";
constexpr const char* kCountsNote = "Only diagnostic counts are saved.";
constexpr int kConnectDelayMs = 300;
constexpr int kPollIntervalMs = 250;
constexpr int kCheckWidth = 1280;
constexpr int kCheckHeight = 720;
constexpr double kCheckFps = 30.0;
constexpr int kMinCapturedFrames = 30;
constexpr int kMinProcessedFrames = 20;

// The small window that tells the operator what the check is doing. Closing it ends the check.
class NoticeWindow : public QWidget {
public:
    explicit NoticeWindow(std::function<void()> on_close) : on_close_(std::move(on_close)) {
        setWindowTitle(QStringLiteral("Tavrin · Camera connection check"));
        setFixedSize(480, 180);
        const Palette& palette = palette_for(DEFAULT_THEME);
        setStyleSheet(QStringLiteral("QWidget { background: %1; color: %2; font-size: 14px; }")
                          .arg(QString::fromLatin1(palette.bg), QString::fromLatin1(palette.text)));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(30, 30, 30, 30);
        text_ = new QLabel(this);
        text_->setWordWrap(true);
        layout->addWidget(text_);
    }

    void show_text(const std::string& text) { text_->setText(QString::fromStdString(text)); }
    // Clears the callback first, so a close made by the finish step is not taken for the operator
    // closing the window.
    void close_quietly() {
        on_close_ = nullptr;
        close();
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        if (on_close_) on_close_();
        QWidget::closeEvent(event);
    }

private:
    std::function<void()> on_close_;
    QLabel* text_ = nullptr;
};

// Counts made on the processing thread.
struct SampleChecks {
    std::atomic<std::int64_t> samples{0};
    std::atomic<std::int64_t> single_face_samples{0};
    std::atomic<std::int64_t> schema_errors{0};

    void add(const FeatureSample& sample) {
        ++samples;
        // Indexing a const JSON object with an absent key is undefined, hence the test first. A
        // missing or non-integer face count leaves the single-face counter alone, but the sample
        // itself is still counted.
        const Json& faces = sample.diagnostics.contains("face_count") ? sample.diagnostics["face_count"] : Json();
        if (faces.is_number_integer() && faces.get<int>() == 1) ++single_face_samples;
        if (sample.values.size() != FEATURE_NAMES.size()) ++schema_errors;
    }

    Json to_json() const {
        return Json{{"samples", samples.load()},
                    {"single_face_samples", single_face_samples.load()},
                    {"schema_errors", schema_errors.load()}};
    }
};

class LiveCameraCheck {
public:
    // The callbacks capture this while the object is still being built. That works because
    // service_ is declared last: the counters, mutex and error string they use already exist by
    // then.
    LiveCameraCheck(std::filesystem::path output, std::string camera_name, double duration_seconds,
                    CameraServiceOptions camera, bool show_notice)
        : output_(std::move(output)),
          camera_name_(std::move(camera_name)),
          duration_seconds_(duration_seconds),
          service_(callbacks(), std::move(camera)) {
        result_ = self_test_document();
        result_["frozen"] = runs_installed();
        result_["label"] = kTransportCheckLabel;
        result_["video_retained"] = false;
        result_["images_saved"] = false;
        result_["duration_seconds"] = duration_seconds_;
        if (show_notice) notice_ = std::make_unique<NoticeWindow>([this] { finish("Camera check window was closed"); });
    }

    // Blocks until finish quits the loop. An exception from the first write goes to the caller,
    // before any camera is touched.
    int run() {
        write_self_test_result(output_, result_);
        clock_.start();
        if (notice_) {
            notice_->show_text(std::string("Tavrin · Live camera check\n\nConnecting the selected camera…\n") + kCountsNote);
            notice_->show();
        }
        // Connecting happens inside the loop because a failure calls quit, which has no effect
        // before exec. The delay also gives the notice time to appear.
        QTimer::singleShot(kConnectDelayMs, &loop_, [this] { connect_camera(); });
        loop_.exec();
        return result_["status"] == "passed" ? 0 : 1;
    }

private:
    CameraCallbacks callbacks() {
        CameraCallbacks callbacks;
        callbacks.on_sample = [this](const FeatureSample& sample) { checks_.add(sample); };
        // Only stores the message; poll or finish acts on it in the event loop. The first message
        // is kept and later ones are dropped.
        callbacks.on_error = [this](const std::string& message) {
            std::lock_guard lock(error_mutex_);
            if (!camera_error_) camera_error_ = message;
        };
        return callbacks;
    }

    std::optional<std::string> camera_error() {
        std::lock_guard lock(error_mutex_);
        return camera_error_;
    }

    void connect_camera() {
        // The notice may have been closed during the connect delay; without this test the camera
        // would start after the result was written.
        if (finished_) return;
        try {
            std::vector<DeviceRecord> matches;
            for (const DeviceRecord& device : service_.enumerate_devices()) {
                if (device.name == camera_name_) matches.push_back(device);
            }
            // No match and several devices of the same name both end here, so no camera is picked
            // by guesswork.
            if (matches.size() != 1) throw Error("Choose one uniquely named connected camera");
            service_.grant_consent(/*retain_video=*/false);
            service_.start(CameraRequest::camera(matches.front(), kCheckWidth, kCheckHeight, kCheckFps));
            camera_started_ = true;
            camera_clock_.start();
            if (notice_) {
                notice_->show_text("Tavrin · Camera active\n\nChecking " + camera_name_ + "…\n" + kCountsNote);
            }
            QObject::connect(&poll_timer_, &QTimer::timeout, &loop_, [this] { poll(); });
            poll_timer_.start(kPollIntervalMs);
            // The time counts from here, after the camera was started: 7.5 seconds becomes a 7500
            // ms timer. An empty error means only that time ran out; finish still judges the
            // counts.
            QTimer::singleShot(static_cast<int>(std::lround(duration_seconds_ * 1000.0)), &loop_, [this] { finish(""); });
        } catch (const std::exception& error) {
            finish(error.what());
        }
    }

    void poll() {
        if (finished_) return;
        // Errors are looked for on each tick even without a notice; only the progress text below
        // needs the window.
        if (const std::optional<std::string> error = camera_error()) {
            finish(*error);
            return;
        }
        if (!notice_) return;
        const Json quality = service_.get_quality();
        // Elapsed time is cut to whole seconds (7400 ms shows as 7), while the total is rounded
        // (7.5 shows as 8).
        notice_->show_text("Tavrin · Live camera stability check\n\n" + camera_name_ + " · " +
                           std::to_string(camera_clock_.elapsed() / 1000) + " / " +
                           std::to_string(std::lround(duration_seconds_)) + " seconds\n" +
                           std::to_string(quality.value("captured_frames", 0)) + " captured · " +
                           std::to_string(quality.value("processed_frames", 0)) + " processed\n" + kCountsNote);
    }

    // Runs once, whichever of the timer, a camera error or the window's closing comes first.
    void finish(std::string error) {
        if (finished_) return;
        finished_ = true;
        poll_timer_.stop();
        // Taken before the stop, so the snapshot describes the camera as it ran. The stop precedes
        // the verdict, which also tests that the service is no longer running.
        const Json quality = service_.get_quality();
        service_.stop();
        try {
            // Order of precedence: the reason passed in, then the first camera error, then a
            // failed service state.
            if (error.empty()) error = camera_error().value_or("");
            if (error.empty() && quality["state"] == "failed") error = quality.value("error", "Camera failed");
            if (!error.empty()) throw Error(error);
            // Either count falling short fails the check: 30 captured with 20 processed is enough,
            // 30 with 19 is not.
            if (quality.value("captured_frames", 0) < kMinCapturedFrames ||
                quality.value("processed_frames", 0) < kMinProcessedFrames) {
                throw Error("Live capture did not produce enough processed frames");
            }
            if (service_.running()) throw Error("Camera workers did not stop after the check");
            if (checks_.schema_errors > 0) throw Error("Feature schema changed during live capture");
            result_["status"] = "passed";
        } catch (const std::exception& failure) {
            Logger().warning(std::string("Live camera check failed: ") + failure.what());
            result_["status"] = "failed";
            result_["error"] = failure.what();
        }
        result_["sample_checks"] = checks_.to_json();
        result_["elapsed_seconds"] = static_cast<double>(clock_.nsecsElapsed()) / 1e9;
        // Left out when the check ended before the camera was started.
        if (camera_started_) result_["diagnostics"] = diagnostics(quality);
        // A failed write is logged and turns the status to failed in memory, so run returns 1 and
        // the loop still quits.
        try {
            write_self_test_result(output_, result_);
        } catch (const std::exception& failure) {
            Logger().exception("Live camera check result could not be written", failure);
            result_["status"] = "failed";
        }
        if (notice_) notice_->close_quietly();
        loop_.quit();
    }

    // Copies a fixed set of keys and puts null for one the service did not report, so the field
    // names stay the same in each result.
    static Json diagnostics(const Json& quality) {
        Json picked = Json::object();
        for (const char* key : {"device_name", "backend", "width", "height", "captured_frames", "processed_frames",
                                "actual_fps", "processed_fps", "face_count", "quality", "flags", "attempted_backends",
                                "state", "recovery_count"}) {
            picked[key] = quality.contains(key) ? quality[key] : Json(nullptr);
        }
        return picked;
    }

    std::filesystem::path output_;
    std::string camera_name_;
    double duration_seconds_;
    Json result_;
    SampleChecks checks_;
    std::mutex error_mutex_;
    std::optional<std::string> camera_error_;
    QEventLoop loop_;
    QTimer poll_timer_;
    QElapsedTimer clock_;
    QElapsedTimer camera_clock_;
    bool camera_started_ = false;
    bool finished_ = false;
    std::unique_ptr<NoticeWindow> notice_;
    CameraService service_;  // last: its threads end before the counters they write go
};

}  // namespace

int run_live_camera_smoke(const std::filesystem::path& output, const std::string& camera_name, double duration_seconds,
                          CameraServiceOptions camera) {
    // Without a display the check still runs and writes its result, just without the notice.
    static int qt_argc = 1;
    // Qt keeps using argc and argv for the application object's lifetime, so they are static; the
    // name is a writable array because argv holds char pointers.
    static char program[] = "tavrin";
    static char* qt_argv[] = {program, nullptr};
    std::unique_ptr<QCoreApplication> owned;
    const bool with_display = display_available();
    if (!QCoreApplication::instance()) {
        if (with_display) owned = std::make_unique<QApplication>(qt_argc, qt_argv);
        else owned = std::make_unique<QCoreApplication>(qt_argc, qt_argv);
    }
    // Widgets need a QApplication, so a plain QCoreApplication that already exists means no
    // notice, even with a display.
    const bool show_notice = with_display && qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr;
    // Built after the application object and so destroyed before it, as its timers, event loop and
    // window require.
    LiveCameraCheck check(output, camera_name, duration_seconds, std::move(camera), show_notice);
    return check.run();
}

}  // namespace tavrin
