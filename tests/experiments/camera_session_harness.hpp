/*
 * Runs an experiment worker against synthetic samples, with an autopilot in place of the
 * participant. A test builds the harness, may set the readiness answer, and calls start, which
 * creates and wires the worker if make_worker has not done so. The worker's requests then go to
 * the presenter as signals, and the presenter's replies come back the same way. Signals are
 * recorded in report, and the session's events can be read from the store.
 */
#pragma once

#include "experiments/experiment_worker.hpp"
#include "experiments/stimulus_presenter.hpp"
#include "session_fixtures.hpp"
#include "support/presenter_autopilot.hpp"

#include <QObject>
#include <QTimer>

#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace fixtures {

// What the scripted camera check answers next.
struct ScriptedReadiness {
    // pair answers with the flag and its detail, bare with the flag alone, and throws makes the
    // provider throw.
    enum class Kind { pair, bare, throws };
    Kind kind = Kind::pair;
    bool ready = true;
    std::string detail;
};

// A camera session without hardware: synthetic samples from a feeder thread into a real window
// builder, the real presenter played by an autopilot, a scripted readiness provider, and the
// wiring the experiments page makes between worker and presenter.
class CameraSessionHarness {
public:
    explicit CameraSessionHarness(const tavrin::Protocol& protocol, const std::string& mode = "evaluation",
                                  bool with_presenter = true)
        : builder(std::make_shared<tavrin::WindowBuilder>()), feeder(builder), protocol_(protocol), mode_(mode),
          with_presenter_(with_presenter) {}

    // The worker's thread uses the store, the builder and the readiness callback, and some of
    // these members are destroyed before the worker. It must therefore have ended before any of
    // them goes.
    ~CameraSessionHarness() {
        if (worker) {
            worker->stop();
            worker->wait();
        }
    }

    // The lock lets a test change the answer while another thread is reading it.
    void set_readiness(ScriptedReadiness answer) {
        std::lock_guard lock(readiness_mutex_);
        readiness_ = std::move(answer);
    }
    // Returns a copy, so callers look at one consistent answer without holding the lock.
    ScriptedReadiness readiness() const {
        std::lock_guard lock(readiness_mutex_);
        return readiness_;
    }

    // Builds the worker (and presenter) and wires them; `start` runs the thread.
    tavrin::ExperimentWorker& make_worker(tavrin::Json camera = tavrin::Json{{"source", "synthetic feeder"}}) {
        // The callback keeps a pointer to this harness, which must therefore stay in place for as
        // long as the worker runs.
        worker = std::make_unique<tavrin::ExperimentWorker>(store, shipped_subset(64), participant, mode_, false, protocol_,
                                                            builder, std::nullopt, std::move(camera), nullptr,
                                                            [this] { return answer(); });
        // Recording and wiring come before start, so no early signal is lost.
        record_signals(*worker, report, &context);
        if (with_presenter_) wire_presenter();
        return *worker;
    }

    void start() {
        // A test that wants its own camera description has to call make_worker first; otherwise
        // the default is used.
        if (!worker) make_worker();
        worker->start();
    }

    tavrin::Json events() const { return store.events(session_id()); }
    // Empty until the worker exists and has a session.
    std::string session_id() const { return worker && worker->session_id() ? *worker->session_id() : std::string(); }

    // The order of these members matters, as they are built from top to bottom: the store needs
    // the folder's path, the participant comes from the store, and the feeder takes the builder.
    // Destruction runs the other way, so the autopilot goes before the presenter it plays, and the
    // folder goes last.
    TempDir folder;
    tavrin::ResearchStore store{folder.path()};
    std::string participant = store.create_participant();
    std::shared_ptr<tavrin::WindowBuilder> builder;
    SampleFeeder feeder;
    QObject context;
    WorkerReport report;
    std::unique_ptr<tavrin::ExperimentWorker> worker;
    std::unique_ptr<tavrin::StimulusPresenter> presenter;
    std::unique_ptr<PresenterAutopilot> autopilot;

private:
    tavrin::ReadinessAnswer answer() const {
        // Works on a copy, so the mutex is already free when the throw below happens.
        const ScriptedReadiness now = readiness();
        if (now.kind == ScriptedReadiness::Kind::throws) throw std::runtime_error("camera service gone");
        if (now.kind == ScriptedReadiness::Kind::bare) return now.ready;
        return std::make_pair(now.ready, now.detail);
    }

    void wire_presenter() {
        using tavrin::ExperimentWorker;
        using tavrin::StimulusPresenter;
        presenter = std::make_unique<StimulusPresenter>(protocol_);
        autopilot = std::make_unique<PresenterAutopilot>(*presenter);
        StimulusPresenter* p = presenter.get();
        ExperimentWorker* w = worker.get();
        // The cycle of a trial: the worker requests a stimulus or target, the presenter shows it,
        // and its closing signals let the worker go on. Aborting, pausing and recovery travel over
        // the same pair.
        QObject::connect(w, &ExperimentWorker::request_stimulus, p, &StimulusPresenter::present);
        QObject::connect(w, &ExperimentWorker::request_target, p, &StimulusPresenter::show_target);
        QObject::connect(p, &StimulusPresenter::response_closed, w, &ExperimentWorker::response_closed);
        QObject::connect(p, &StimulusPresenter::trial_done, w, &ExperimentWorker::stimulus_done);
        QObject::connect(p, &StimulusPresenter::target_ready, w, &ExperimentWorker::acknowledge_target);
        QObject::connect(p, &StimulusPresenter::aborted, w, &ExperimentWorker::stop);
        QObject::connect(p, &StimulusPresenter::pause_requested, w, [w] { w->pause(); });
        QObject::connect(p, &StimulusPresenter::recovery_resume_requested, w, &ExperimentWorker::resume);
        QObject::connect(w, &ExperimentWorker::request_recovery, p, &StimulusPresenter::show_recovery);
        // The page's quality tick tells the recovery screen whether the camera is steady again.
        QObject::connect(&quality_tick_, &QTimer::timeout, p, [this, p] {
            const ScriptedReadiness now = readiness();
            // A provider that throws counts as not ready, even if its ready flag is still true.
            p->update_recovery(now.kind != ScriptedReadiness::Kind::throws && now.ready);
        });
        // Ticks every 100 ms, but only while the Qt event loop of this thread is running.
        quality_tick_.start(100);
    }

    tavrin::Protocol protocol_;
    std::string mode_;
    bool with_presenter_;
    mutable std::mutex readiness_mutex_;
    ScriptedReadiness readiness_;
    QTimer quality_tick_;
};

}  // namespace fixtures
