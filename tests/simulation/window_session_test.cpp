// The field search fed as a camera session feeds it: response windows of a synthetic face, cut by
// the real window builder, encoded by the real trial encoder and read through observe_window.
#include "inference/field/field_inference_engine.hpp"
#include "semantics/vocabulary.hpp"
#include "simulation/simulation_run.hpp"
#include "simulation/window_session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>

using namespace tavrin;

namespace {

const std::shared_ptr<const Vocabulary>& shipped_subset() {
    static const std::shared_ptr<const Vocabulary> subset = Vocabulary::load()->subset(512);
    return subset;
}

SimulationSettings window_session(std::uint64_t seed, double effect, FieldPreparation preparation = FieldPreparation::variance) {
    SimulationSettings settings;
    settings.field_preparation = preparation;
    settings.strategy = "field";
    settings.responder = Responder::window_participant;
    settings.seed = seed;
    settings.max_probes = 160;
    settings.window.participant.effect = effect;
    return settings;
}

}  // namespace

// Windows that carry a response lead to the right report: at the end of every session the
// decoder ranks the target first (a decoder that read the wrong pattern, or none, would not),
// any reported word is the target and passed every check, and every record of the camera path
// shows in the result: encoded trials, the idle baseline, accepted window qualities.
TEST(WindowSessionTest, WindowsCarryingAResponseLeadToTheRightReport) {
    int ranked_first = 0;
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        const Json result = run_simulation(shipped_subset(), window_session(seed, 1.0));
        SCOPED_TRACE("seed " + std::to_string(seed) + ", target " + result["target"].get<std::string>());
        ranked_first += result["ranking"][0]["word"] == result["target"];
        const Json& encoder = result["encoder"];
        EXPECT_EQ(encoder["baseline"]["usable"], true);
        EXPECT_GT(encoder["encoded"].get<int>(), 0);
        int accepted = 0;
        for (const auto& record : result["history"]) {
            if (!record["accepted"].get<bool>()) continue;
            ++accepted;
            EXPECT_GT(record["quality"].get<double>(), 0.4);
            EXPECT_LE(record["quality"].get<double>(), 1.0);
        }
        EXPECT_EQ(accepted, encoder["encoded"].get<int>());
        if (!result["prediction"].is_null()) {
            EXPECT_EQ(result["prediction"], result["target"]);
            EXPECT_EQ(result["failed_checks"], Json::array());
            EXPECT_EQ(result["prediction"], result["confirmation"]["winner"]);
        }
    }
    EXPECT_EQ(ranked_first, 4);
}

namespace {

struct FrozenOutcome {
    int frozen = 0;     // sessions whose finalists held the target
    int confirmed = 0;  // of those, confirmed with the target as the winner
};

// Camera sessions whose confirmation begins at exactly `freeze_at` trials (the confidence gate is
// held shut, so only the budget starts it) and runs its three rounds.
FrozenOutcome confirm_after(const std::shared_ptr<const Vocabulary>& vocabulary, int freeze_at, double effect, int sessions) {
    FrozenOutcome outcome;
    for (int s = 0; s < sessions; ++s) {
        const auto seed = static_cast<std::uint64_t>(900 + s);
        const std::string target = simulation_target(*vocabulary, seed);
        WindowSessionSettings session;
        session.participant.effect = effect;
        WindowParticipant participant(vocabulary, target, seed, session.participant);
        FieldEngineSettings settings;
        settings.seed = seed;
        settings.max_probes = freeze_at + 18;
        settings.min_trials = 1'000'000;
        settings.encoder = session_encoder(participant, session.idle_baseline_seconds);
        FieldInferenceEngine engine(vocabulary, settings);
        run_window_search(engine, participant, session);
        const Json result = engine.commit();
        EXPECT_EQ(result["confirmation_design"]["start_trial"], freeze_at);
        const auto finalists = result["confirmation_design"]["finalists"].get<std::vector<std::string>>();
        if (std::find(finalists.begin(), finalists.end(), target) == finalists.end()) continue;
        ++outcome.frozen;
        outcome.confirmed += result["confirmation"]["passed"].get<bool>() && result["confirmation"]["winner"] == target;
    }
    return outcome;
}

}  // namespace

// The confirmation reads each fresh response through the preparation frozen with the direction.
// On 64 words a strong response puts the target among the finalists within 16 trials. Frozen
// there, the preparation has four components (T / 4) and confirmation runs on past 20 and 24
// trials where a fresh preparation would have five and six; frozen at 28 trials, confirmation
// crosses the 40th trial where the confound regression starts. Read in a changing basis the
// projections fall to 0 and no session confirms; frozen, both confirm. The rates are low and
// move with the pack each machine builds (per 24 sessions, 1 to 4 confirmed at 16 trials and 1
// to 9 at 28 over six seed ranges), so the early point runs 48 sessions and each needs one.
TEST(WindowSessionTest, FrozenPreparationKeepsTheDirectionsBasis) {
    const std::shared_ptr<const Vocabulary> vocabulary = Vocabulary::load()->subset(64);
    const FrozenOutcome early = confirm_after(vocabulary, 16, 3.0, 48);
    const FrozenOutcome across = confirm_after(vocabulary, 28, 3.0, 24);
    std::cout << "confirmed/frozen: at 16 " << early.confirmed << "/" << early.frozen << ", at 28 " << across.confirmed << "/"
              << across.frozen << "\n";
    ASSERT_GE(early.frozen, 12);
    ASSERT_GE(across.frozen, 12);
    EXPECT_GE(early.confirmed, 1);
    EXPECT_GE(across.confirmed, 1);
}

// The window participant's response lies on two of the 24 encoded columns (the pupil and brow
// groups' middle shapes). Reduced to the components of largest variance it competes with the
// nuisance structure of the other columns; whitened, it is kept. On these eight seeds at
// E = 1.2 the whitened search reported the target in three sessions where the variance search
// abstained (and the variance search in two where the whitened one abstained); the floor is two.
TEST(WindowSessionTest, WhitenedPreparationReportsWhereTheVarianceOneAbstains) {
    constexpr double kEffect = 1.2;
    int reported_only_whitened = 0;
    for (std::uint64_t seed = 300; seed < 308; ++seed) {
        const Json whitened = run_simulation(shipped_subset(), window_session(seed, kEffect, FieldPreparation::whitened));
        const Json variance = run_simulation(shipped_subset(), window_session(seed, kEffect, FieldPreparation::variance));
        EXPECT_EQ(whitened["evidence_model"], "semantic-field-2");
        EXPECT_EQ(variance["evidence_model"], "semantic-field-1");
        for (const Json* result : {&whitened, &variance}) {
            if (!(*result)["prediction"].is_null()) {
                EXPECT_EQ((*result)["prediction"], (*result)["target"]) << "seed " << seed;
            }
        }
        const bool whitened_hit = whitened["evidence_sufficient"].get<bool>() && whitened["prediction"] == whitened["target"];
        reported_only_whitened += whitened_hit && !variance["evidence_sufficient"].get<bool>();
    }
    EXPECT_GE(reported_only_whitened, 2);
}
