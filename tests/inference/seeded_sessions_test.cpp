#include "seeded_sessions.hpp"

#include "core/error.hpp"
#include "core/files.hpp"
#include "inference/verified_inference_engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>

namespace tavrin {
namespace {

using testing::seeded_session;
using testing::session_plans;
using testing::session_vocabulary;
using testing::SessionPlan;

const std::string RECORD_FILE = std::string(TAVRIN_TEST_DATA_DIR) + "/seeded_sessions.txt";

std::string plan_name(const SessionPlan& plan) {
    return plan.strategy + " " + plan.prior + " " + std::to_string(plan.seed) + " " + std::to_string(plan.target);
}

// The recorded sessions by plan.
std::map<std::string, std::vector<std::string>> recorded_sessions() {
    std::map<std::string, std::vector<std::string>> sessions;
    std::istringstream lines(read_file(RECORD_FILE));
    std::vector<std::string>* current = nullptr;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("# ", 0) == 0) {
            current = &sessions[line.substr(2)];
        } else if (current) {
            current->push_back(line);
        }
    }
    return sessions;
}

TEST(SeededSessions, EveryStrategyChoosesTheRecordedProbes) {
    const auto vocabulary = session_vocabulary();
    const auto recorded = recorded_sessions();
    ASSERT_EQ(recorded.size(), session_plans().size());
    for (const SessionPlan& plan : session_plans()) {
        const auto found = recorded.find(plan_name(plan));
        ASSERT_NE(found, recorded.end()) << plan_name(plan);
        EXPECT_EQ(seeded_session(vocabulary, plan), found->second) << plan_name(plan);
    }
}

TEST(SeededSessions, PreparingEachNextProbeChangesNoChoice) {
    const auto vocabulary = session_vocabulary();
    const auto recorded = recorded_sessions();
    for (const SessionPlan& plan : session_plans()) {
        const auto prepare = [](InferenceEngine& engine) { engine.prepare_next(); };
        EXPECT_EQ(seeded_session(vocabulary, plan, prepare), recorded.at(plan_name(plan))) << plan_name(plan);
    }
}

// A trial record but for the time its selection took, which is measured where it ran.
Json without_timing(Json record) {
    record.erase("selection_ms");
    return record;
}

// Drives two engines with the same responses, the second preparing each next probe in the way
// `prepare` says, and expects the same probes, stages and posteriors after every trial.
void expect_same_sessions(InferenceEngine& plain, InferenceEngine& prepared, std::size_t target,
                          const std::function<void(InferenceEngine&, const Probe&, const ResponseEstimate&)>& prepare) {
    Random responder(99);
    while (!plain.should_stop()) {
        ASSERT_FALSE(prepared.should_stop());
        const Probe probe = plain.select_next_probe();
        ASSERT_EQ(prepared.select_next_probe(), probe) << "trial " << plain.history().size();
        ResponseEstimate estimate;
        const double related = (*plain.relationship(probe))(static_cast<Eigen::Index>(target));
        estimate.letter_score = estimate.semantic_score = estimate.recognition_score =
            std::clamp(0.2 + 0.6 * related + 0.1 * responder.normal(), 0.0, 1.0);
        estimate.quality = 0.9;
        estimate.uncertainty = 0.05;
        estimate.calibrated = true;
        plain.observe(probe, estimate);
        prepared.observe(probe, estimate);
        prepare(prepared, probe, estimate);
        ASSERT_EQ(prepared.stage(), plain.stage());
        ASSERT_TRUE(prepared.posterior() == plain.posterior());
        ASSERT_EQ(without_timing(prepared.history().back()), without_timing(plain.history().back()));
    }
    EXPECT_TRUE(prepared.should_stop());
}

// The two engines get separate (equal) vocabularies, so that they share no relation cache.
TEST(SeededSessions, TheVerifiedSearchChoosesAlikeWhenItsProbesArePrepared) {
    VerifiedEngineSettings settings;
    settings.seed = 5;
    settings.max_probes = 90;
    VerifiedInferenceEngine plain(session_vocabulary(), settings), prepared(session_vocabulary(), settings);
    expect_same_sessions(plain, prepared, 17, [](InferenceEngine& engine, const Probe&, const ResponseEstimate&) { engine.prepare_next(); });
    EXPECT_EQ(prepared.phase(), plain.phase());
    EXPECT_EQ(prepared.audit().size(), plain.audit().size());
}

TEST(SeededSessions, PreparationsOvertakenByEventsAreDiscarded) {
    EngineSettings settings;
    settings.strategy = "information_gain";
    settings.max_probes = 40;
    InferenceEngine plain(session_vocabulary(), settings), prepared(session_vocabulary(), settings);
    // Preparing twice, and preparing before a repeated observation of the same probe (which the
    // plain engine receives too), leave the choices as they were.
    bool repeat = false;
    expect_same_sessions(plain, prepared, 250, [&](InferenceEngine& engine, const Probe& probe, const ResponseEstimate& estimate) {
        engine.prepare_next();
        engine.prepare_next();
        if ((repeat = !repeat) && engine.history().size() + 1 < 40 && !engine.should_stop()) {
            engine.observe(probe, estimate);
            plain.observe(probe, estimate);
        }
    });
}

TEST(SeededSessions, NothingIsPreparedOnceTheSearchIsOver) {
    const auto vocabulary = session_vocabulary();
    EngineSettings settings;
    settings.max_probes = 1;
    InferenceEngine engine(vocabulary, settings);
    const Probe probe = engine.select_next_probe();
    engine.observe(probe, ResponseEstimate{});
    engine.prepare_next();  // the budget is spent
    EXPECT_THROW(engine.select_next_probe(), Error);

    InferenceEngine committed(vocabulary, {});
    committed.prepare_next();
    committed.commit();
    EXPECT_THROW(committed.select_next_probe(), Error);  // the prepared probe is not handed out

    InferenceEngine abandoned(vocabulary, {});
    abandoned.prepare_next();  // destroyed while the selection may still be running
}

// Rewrites the record; run it alone (--gtest_also_run_disabled_tests) only when a change of the
// engine's choices is intended.
TEST(SeededSessions, DISABLED_RecordTheSessions) {
    write_file_atomic(RECORD_FILE, testing::session_record(session_vocabulary(), session_plans()));
}

}  // namespace
}  // namespace tavrin
