#pragma once

#include "contracts/feature_layout.hpp"
#include "contracts/feature_sample.hpp"
#include "core/clock.hpp"
#include "core/json.hpp"
#include "experiments/experiment_worker.hpp"
#include "experiments/protocol.hpp"
#include "semantics/vocabulary.hpp"
#include "signals/window_builder.hpp"
#include "storage/research_store.hpp"
#include "support/temp_dir.hpp"

#include <QCoreApplication>
#include <QObject>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fixtures {

// The first n words of the shipped pack, loaded once.
inline std::shared_ptr<const tavrin::Vocabulary> shipped_subset(std::size_t n) {
    static const std::shared_ptr<const tavrin::Vocabulary> pack = tavrin::Vocabulary::load();
    return pack->subset(n);
}

// The default protocol with some fields replaced; not validated, so bad values reach the worker.
inline tavrin::Protocol protocol_with(const tavrin::Json& overrides) { return tavrin::Protocol(overrides); }

// Short trials for camera sessions: a self-paced instruction, the shortest timed phases the
// protocol allows, a fixed seed and no idle baseline unless a test asks.
inline tavrin::Protocol camera_protocol(tavrin::Json overrides = tavrin::Json::object()) {
    tavrin::Json fields{{"instruction_mode", "self_paced"}, {"fixation_ms", 0},     {"baseline_min_ms", 200},
                        {"baseline_max_ms", 200},           {"probe_ms", 100},       {"response_ms", 300},
                        {"isi_min_ms", 0},                  {"isi_max_ms", 0},       {"max_probes", 5},
                        {"strategy", "adaptive"},           {"fresh_live_seed", false}, {"baseline_mode", "none"}};
    for (auto it = overrides.begin(); it != overrides.end(); ++it) fields[it.key()] = it.value();
    return tavrin::Protocol(fields);
}

// Feeds 189-channel samples at 100 Hz into a real window builder from its own thread, as the
// camera's processing thread does. Quality can be changed while it runs.
class SampleFeeder {
public:
    explicit SampleFeeder(std::shared_ptr<tavrin::WindowBuilder> builder, double quality = 1.0)
        : builder_(std::move(builder)), quality_(quality), thread_([this] { feed(); }) {}
    ~SampleFeeder() {
        running_ = false;
        thread_.join();
    }
    void set_quality(double quality) { quality_ = quality; }
    std::int64_t fed() const { return fed_; }

private:
    void feed() {
        std::uint32_t state = 12345;
        while (running_) {
            tavrin::FeatureSample sample;
            sample.capture_ns = tavrin::monotonic_ns();
            sample.processed_ns = sample.capture_ns;
            sample.values.resize(tavrin::FEATURE_COUNT);
            for (auto& value : sample.values) {
                state = state * 1664525u + 1013904223u;
                value = static_cast<float>(state >> 8) / static_cast<float>(1u << 24) - 0.5f;
            }
            sample.quality = quality_;
            builder_->add(std::move(sample));
            ++fed_;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    std::shared_ptr<tavrin::WindowBuilder> builder_;
    std::atomic<double> quality_;
    std::atomic<bool> running_{true};
    std::atomic<std::int64_t> fed_{0};
    std::thread thread_;
};

// What a worker reported, recorded on the GUI thread.
struct WorkerReport {
    std::vector<QString> completed;
    std::vector<QString> failed;
    std::vector<QString> started;
    std::vector<QString> recoveries;
    std::vector<QString> notices;
    std::vector<std::pair<int, QString>> progress;
    bool all_on_gui_thread = true;

    bool finished() const { return !completed.empty() || !failed.empty(); }
};

inline void record_signals(tavrin::ExperimentWorker& worker, WorkerReport& report, QObject* context) {
    auto on_gui = [&report] {
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) report.all_on_gui_thread = false;
    };
    QObject::connect(&worker, &tavrin::ExperimentWorker::completed, context, [&report, on_gui](const QString& id) {
        on_gui();
        report.completed.push_back(id);
    });
    QObject::connect(&worker, &tavrin::ExperimentWorker::failed, context, [&report, on_gui](const QString& message) {
        on_gui();
        report.failed.push_back(message);
    });
    QObject::connect(&worker, &tavrin::ExperimentWorker::session_started, context, [&report, on_gui](const QString& id) {
        on_gui();
        report.started.push_back(id);
    });
    QObject::connect(&worker, &tavrin::ExperimentWorker::request_recovery, context, [&report, on_gui](const QString& reason) {
        on_gui();
        report.recoveries.push_back(reason);
    });
    QObject::connect(&worker, &tavrin::ExperimentWorker::notice, context, [&report, on_gui](const QString& message) {
        on_gui();
        report.notices.push_back(message);
    });
    QObject::connect(&worker, &tavrin::ExperimentWorker::progress, context, [&report, on_gui](int count, const QString& text) {
        on_gui();
        report.progress.emplace_back(count, text);
    });
}

// Runs the event loop until the worker reports an end (or the generous timeout passes), then
// joins its thread.
inline void run_until_finished(tavrin::ExperimentWorker& worker, const WorkerReport& report, int timeout_ms = 120000) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return report.finished(); }, timeout_ms)) << "the session never ended";
    EXPECT_TRUE(worker.wait(QDeadlineTimer(30000)));
    QCoreApplication::processEvents();
}

// Event kinds of a session in ledger order.
inline std::vector<std::string> kinds_of(const tavrin::Json& events) {
    std::vector<std::string> kinds;
    for (const auto& event : events) kinds.push_back(event["kind"].get<std::string>());
    return kinds;
}

inline std::vector<tavrin::Json> payloads_of(const tavrin::Json& events, const std::string& kind) {
    std::vector<tavrin::Json> payloads;
    for (const auto& event : events) {
        if (event["kind"] == kind) payloads.push_back(event["payload"]);
    }
    return payloads;
}

}  // namespace fixtures
