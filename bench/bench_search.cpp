// Probe selection on the shipped pack over whole sessions of 60 probes answered by a scripted
// responder, driven as the experiment worker drives a camera session: when the response window
// closes, the trial is observed on a copy of the engine and the copy prepares the next probe while
// the inter-stimulus interval runs (the protocol's shortest, 400 ms); when the presentation ends,
// the copy takes the engine's place, the trial is written to the research store and the next
// probe is selected.
//
// `<strategy>_select_*` is the time that last selection makes the worker's thread wait for the
// next probe; `<strategy>_select_unprepared_*` the wait without observing ahead (select, observe,
// write, select again: the whole selection); `<strategy>_selection_work_*` the time the selection
// itself took, wherever it ran. Also one batch gain of a 150-probe pool.
#include "stopwatch.hpp"
#include "core/random.hpp"
#include "inference/inference_engine.hpp"
#include "inference/information_gain.hpp"
#include "inference/relation_index.hpp"
#include "semantics/vocabulary.hpp"
#include "storage/research_store.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

using namespace tavrin;

namespace {

// A responder that answers 0.9 to probes that relate to the target and 0.1 to the others.
ResponseEstimate scripted_response(RelationIndex& relations, const Probe& probe, Eigen::Index target) {
    const bool member = (*relations.relation(probe))(target) >= 0.5f;
    ResponseEstimate estimate;
    estimate.recognition_score = estimate.semantic_score = estimate.letter_score = member ? 0.9 : 0.1;
    estimate.quality = 1.0;
    estimate.uncertainty = 0.0;
    estimate.calibrated = true;
    return estimate;
}

// The trial event the worker appends between an observation and the next selection.
Json trial_event(SearchEngine& engine, const Probe& probe, const ResponseEstimate& estimate, std::size_t index) {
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

enum class Path { Unprepared, Worker };

constexpr std::chrono::milliseconds SHORTEST_INTERVAL{400};

SessionTimes run_sessions(const std::shared_ptr<const Vocabulary>& vocabulary, ResearchStore& store, const std::string& strategy,
                          const std::vector<std::string>& targets, Path path) {
    const std::shared_ptr<RelationIndex> relations = relation_index(vocabulary);
    SessionTimes times;
    for (const auto& target : targets) {
        const auto target_index = static_cast<Eigen::Index>(*vocabulary->find(target));
        const std::string session = store.create_session("P001", "evaluation", true);
        EngineSettings settings;
        settings.strategy = strategy;
        std::unique_ptr<SearchEngine> engine = std::make_unique<InferenceEngine>(vocabulary, settings);
        while (!engine->should_stop()) {
            times.wait.start();
            const Probe probe = engine->select_next_probe();
            times.wait.stop();
            const ResponseEstimate estimate = scripted_response(*relations, probe, target_index);
            if (path == Path::Worker) {
                std::unique_ptr<SearchEngine> ahead = engine->copy();
                ahead->observe(probe, estimate);
                ahead->prepare_next();
                std::this_thread::sleep_for(SHORTEST_INTERVAL);
                engine = std::move(ahead);
            } else {
                engine->observe(probe, estimate);
            }
            times.trial_write.start();
            store.append_event(session, "trial", trial_event(*engine, probe, estimate, engine->history().size() - 1));
            times.trial_write.stop();
        }
        for (const Json& record : engine->history()) times.work_ms.push_back(record["selection_ms"].get<double>());
    }
    return times;
}

void print_strategy(const std::shared_ptr<const Vocabulary>& vocabulary, ResearchStore& store, const std::string& strategy,
                    const std::vector<std::string>& targets) {
    const SessionTimes prepared = run_sessions(vocabulary, store, strategy, targets, Path::Worker);
    const SessionTimes unprepared = run_sessions(vocabulary, store, strategy, targets, Path::Unprepared);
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
    run_sessions(vocabulary, store, "adaptive", {"paper"}, Path::Unprepared);  // warm-up: relevance model and caches
    print_strategy(vocabulary, store, "adaptive", targets);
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
