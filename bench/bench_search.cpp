// Probe selection on the shipped pack over whole sessions of 60 probes answered by a scripted
// responder, driven as the experiment worker drives a live session: select, observe, prepare the
// next probe, write the trial to the research store, select again.
//
// `<strategy>_select_*` is the time select_next_probe makes its caller wait in that order;
// `<strategy>_select_unprepared_*` the same without preparing (the whole selection, as before
// prepare_next existed); `adaptive_select_after_isi_*` the wait when the next selection follows
// the observation by the protocol's shortest inter-stimulus interval (400 ms), as it would if the
// worker observed when the response window closes rather than after the interval;
// `<strategy>_selection_work_*` the time the selection itself took, wherever it ran. Also one
// batch gain of a 150-probe pool.
#include "stopwatch.hpp"
#include "core/random.hpp"
#include "inference/inference_engine.hpp"
#include "inference/information_gain.hpp"
#include "semantics/vocabulary.hpp"
#include "storage/research_store.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

using namespace tavrin;

namespace {

// A responder that answers 0.9 to probes that relate to the target and 0.1 to the others.
ResponseEstimate scripted_response(InferenceEngine& engine, const Probe& probe, Eigen::Index target) {
    const bool member = (*engine.relationship(probe))(target) >= 0.5f;
    ResponseEstimate estimate;
    estimate.recognition_score = estimate.semantic_score = estimate.letter_score = member ? 0.9 : 0.1;
    estimate.quality = 1.0;
    estimate.uncertainty = 0.0;
    estimate.calibrated = true;
    return estimate;
}

// The trial event the worker appends between an observation and the next selection.
Json trial_event(InferenceEngine& engine, const Probe& probe, const ResponseEstimate& estimate, std::size_t index) {
    Json payload = Json::object();
    payload["trial_index"] = index;
    payload["attempt_index"] = index;
    payload["probe"] = probe.to_json();
    payload["response"] = estimate.to_json();
    payload["entropy"] = engine.entropy();
    payload["ranking"] = ranking_json(engine.ranking(5));
    payload["stage"] = engine.stage();
    payload["simulated"] = true;
    return payload;
}

// A data directory of its own, removed at the end.
struct DataFolder {
    std::filesystem::path path = std::filesystem::temp_directory_path() / ("tavrin-bench-search-" + random_hex_id());
    ~DataFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

struct SessionTimes {
    bench::Stopwatch wait, trial_write;
    std::vector<double> work_ms;
};

enum class Preparation { None, AfterObservation, AfterObservationAndInterval };

constexpr std::chrono::milliseconds SHORTEST_INTERVAL{400};

SessionTimes run_sessions(const std::shared_ptr<const Vocabulary>& vocabulary, ResearchStore& store, const std::string& strategy,
                          const std::vector<std::string>& targets, Preparation preparation) {
    SessionTimes times;
    for (const auto& target : targets) {
        const auto target_index = static_cast<Eigen::Index>(*vocabulary->find(target));
        const std::string session = store.create_session("P001", "evaluation", true);
        EngineSettings settings;
        settings.strategy = strategy;
        InferenceEngine engine(vocabulary, settings);
        while (!engine.should_stop()) {
            times.wait.start();
            const Probe probe = engine.select_next_probe();
            times.wait.stop();
            const ResponseEstimate estimate = scripted_response(engine, probe, target_index);
            engine.observe(probe, estimate);
            if (preparation != Preparation::None) engine.prepare_next();
            times.trial_write.start();
            store.append_event(session, "trial", trial_event(engine, probe, estimate, engine.history().size() - 1));
            times.trial_write.stop();
            if (preparation == Preparation::AfterObservationAndInterval) std::this_thread::sleep_for(SHORTEST_INTERVAL);
        }
        for (const Json& record : engine.history()) times.work_ms.push_back(record["selection_ms"].get<double>());
    }
    return times;
}

void print_strategy(const std::shared_ptr<const Vocabulary>& vocabulary, ResearchStore& store, const std::string& strategy,
                    const std::vector<std::string>& targets) {
    const SessionTimes prepared = run_sessions(vocabulary, store, strategy, targets, Preparation::AfterObservation);
    const SessionTimes unprepared = run_sessions(vocabulary, store, strategy, targets, Preparation::None);
    prepared.wait.print(strategy + "_select", 3);
    unprepared.wait.print(strategy + "_select_unprepared", 3);
    bench::print_ms(strategy + "_selection_work", unprepared.work_ms, 3);
    unprepared.trial_write.print(strategy + "_trial_write", 3);
}

}  // namespace

int main() {
    const std::shared_ptr<const Vocabulary> vocabulary = Vocabulary::load();
    const DataFolder data;
    ResearchStore store(data.path);
    store.create_participant("P001");
    const std::vector<std::string> targets{"garden", "doctor", "river", "music"};
    run_sessions(vocabulary, store, "adaptive", {"paper"}, Preparation::None);  // warm-up: relevance model and caches
    print_strategy(vocabulary, store, "adaptive", targets);
    run_sessions(vocabulary, store, "adaptive", {"window"}, Preparation::AfterObservationAndInterval).wait.print("adaptive_select_after_isi", 3);
    print_strategy(vocabulary, store, "information_gain", {"garden", "river"});
    print_strategy(vocabulary, store, "semantic", {"doctor", "music"});

    const auto n = static_cast<Eigen::Index>(vocabulary->size());
    const MatrixXfR pool = (MatrixXfR::Random(150, n).array() > 0.3f).cast<float>();
    Eigen::VectorXd posterior = Eigen::VectorXd::Random(n).cwiseAbs();
    posterior /= posterior.sum();
    bench::Stopwatch batch;
    for (int repeat = 0; repeat < 200; ++repeat) {
        batch.start();
        const Eigen::VectorXd gains = information_gain_batch(posterior, pool, 0.85, 0.85);
        batch.stop();
        if (gains.size() != 150) return 1;
    }
    batch.print("batch_gain_150", 3);
    bench::print_cores();
    return 0;
}
