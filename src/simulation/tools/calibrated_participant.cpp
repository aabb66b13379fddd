/*
 * Takes one simulated participant through calibration and then through their search sessions. The
 * participant's first session seed fixes both the face and the seeds of the calibration sessions,
 * so a rerun of the same participant repeats them. Calibration comes first, and its outcome
 * decides once for the whole participant whether the sessions are searched or filled in as
 * unsearched. Either way the run holds one session summary per seed, in seed order, beside a JSON
 * record of the calibration and of any reason for not searching.
 */
#include "simulation/tools/calibrated_participant.hpp"

#include "core/error.hpp"
#include "core/random.hpp"
#include "experiments/protocol.hpp"
#include "experiments/session_setup.hpp"
#include "experiments/trial_observation.hpp"
#include "inference/search_engine.hpp"
#include "models/response_model.hpp"
#include "semantics/vocabulary.hpp"
#include "simulation/engine_factory.hpp"
#include "simulation/tools/participant_calibration.hpp"

#include <optional>
#include <string>

namespace tavrin {

namespace {

constexpr std::uint64_t kIdentitySeedOffset = 611953;
constexpr std::uint64_t kCalibrationSeedOffset = 15485863;
constexpr std::int64_t kSessionSeedLimit = std::int64_t{1} << 31;  // as live sessions draw theirs
constexpr const char* kFallbackSearchProtocol = "adaptive_word_search_v1";

// The built-in protocol of the strategy, whose timing the search sessions are presented with.
Protocol search_protocol(const std::string& strategy) {
    // The first protocol in iteration order whose strategy matches wins. It is returned by value,
    // so it outlives this local collection.
    const auto protocols = built_in_protocols();
    for (const auto& [name, protocol] : protocols) {
        if (protocol.text("strategy") == strategy) return protocol;
    }
    return protocols.at(kFallbackSearchProtocol);
}

// The generator starts from the participant's first search seed plus a fixed offset: a first seed
// of 1 starts it at 15485864. Raising the number of sessions extends the list and leaves the
// earlier seeds as they were.
std::vector<std::uint64_t> calibration_seeds(std::uint64_t first_seed, int sessions) {
    Random rng(first_seed + kCalibrationSeedOffset);
    std::vector<std::uint64_t> seeds;
    for (int c = 0; c < sessions; ++c) seeds.push_back(static_cast<std::uint64_t>(rng.integers(0, kSessionSeedLimit)));
    return seeds;
}

// A session that was not searched: no word, the reason among its failed checks.
SimulatedSession unsearched(const Vocabulary& vocabulary, std::uint64_t seed, const char* reason) {
    SimulatedSession summary;
    summary.seed = seed;
    summary.target = simulation_target(vocabulary, seed);
    summary.failed_checks = {reason};
    return summary;
}

// Builds a new participant and a new engine for each seed, so nothing learned in one session
// reaches the next. What the sessions share is the person, the model and the channel profiles, all
// passed as const.
SimulatedSession search_session(const std::shared_ptr<const Vocabulary>& vocabulary, const SimulateOptions& options,
                              const WindowParticipantSettings& person, const Protocol& protocol, const ResponseModelBase& model,
                              const std::optional<std::map<std::string, ChannelProfile>>& profiles, std::uint64_t seed) {
    const std::string target = simulation_target(*vocabulary, seed);
    WindowSessionSettings window_settings = options.simulation.window;
    // The settings are a copy, so replacing the person and the timing here leaves the row's
    // options unchanged for later sessions.
    window_settings.participant = person;
    window_settings.participant.timing = presenter_timing(protocol);
    window_settings.quality_threshold = protocol.real("quality_threshold");
    WindowParticipant participant(vocabulary, target, seed + PARTICIPANT_SEED_OFFSET, window_settings.participant);

    EngineSetup setup;
    setup.strategy = options.simulation.strategy;
    setup.seed = seed;
    setup.max_probes = options.simulation.max_probes;
    setup.channel_profiles = profiles;
    const auto engine = create_engine(vocabulary, setup);
    // The callback joins the two halves: the model turns each window into an estimate, and the
    // engine observes that estimate before the search goes on.
    const int rejected = run_window_search(*engine, participant, window_settings, [&](const Probe& probe, const ResponseWindow& window) {
        observe_trial(*engine, probe, &window, estimate_for(&model, window, probe));
    });
    Json result = scored_result(*engine, *vocabulary, participant.target_index());
    result["rejected_attempts"] = rejected;
    return summarise_session(result, seed);
}

}  // namespace

CalibratedParticipant run_calibrated_participant(const std::shared_ptr<const Vocabulary>& vocabulary, const SimulateOptions& options,
                                                 int participant, const std::filesystem::path& scratch_dir) {
    if (!options.calibration) throw InvalidArgument("A calibrated participant needs calibration settings");
    // A participant number past the end of the row gives an empty list. It has to be refused
    // before seeds.front() is read below, which is undefined on an empty vector.
    const std::vector<std::uint64_t> seeds = participant_seeds(options, participant);
    if (seeds.empty()) throw InvalidArgument("Participant " + std::to_string(participant) + " holds no session of the row");

    // One face for all of the participant's sessions.
    const std::uint64_t identity_seed = seeds.front() + kIdentitySeedOffset;
    WindowParticipantSettings person = options.simulation.window.participant;
    person.face.identity_seed = identity_seed;
    const Protocol protocol = search_protocol(options.simulation.strategy);
    const CalibrationOutcome calibration = calibrate_person(vocabulary, person, calibration_protocol(protocol),
                                                            calibration_seeds(seeds.front(), options.calibration->sessions), scratch_dir);

    CalibratedParticipant run;
    Json& record = run.record;
    record["participant"] = participant;
    record["identity_seed"] = identity_seed;
    record["session_seeds"] = seeds;
    // The calibration's keys are merged into the same flat object, so a key with the name of one
    // set above would replace it. Keep the names in calibrate_person distinct from these three.
    for (auto it = calibration.record.begin(); it != calibration.record.end(); ++it) record[it.key()] = it.value();

    // no_search and failed_check must be set together: the first decides that nothing is searched,
    // and unsearched() builds a string from the second, which must not be null then.
    std::optional<std::string> no_search;
    const char* failed_check = nullptr;
    std::optional<std::map<std::string, ChannelProfile>> profiles;
    if (options.simulation.strategy == "verified") {
        // The verified search checks the model itself and refuses with its own sentence.
        try {
            // The model may be null here, since this branch does not test it. Only an Error
            // becomes a recorded refusal; an exception of an unrelated type leaves the function.
            profiles = verified_channel_profiles(calibration.model.get(), *vocabulary, protocol.text("version"));
        } catch (const Error& refusal) {
            no_search = refusal.what();
            failed_check = "verified_search_refused";
        }
    } else if (!calibration.model) {
        no_search = "No eligible model: the calibration produced no model that the registry promoted";
        failed_check = "no_eligible_model";
    }
    record["searched"] = !no_search.has_value();
    record["no_search_reason"] = no_search ? Json(*no_search) : Json(nullptr);
    for (const std::uint64_t seed : seeds) {
        // Dereferencing the model needs it to be non-null. The branch above ensures that for the
        // other strategies; for "verified" it rests on verified_channel_profiles throwing when
        // given null.
        run.sessions.push_back(no_search ? unsearched(*vocabulary, seed, failed_check)
                                         : search_session(vocabulary, options, person, protocol, *calibration.model, profiles, seed));
    }
    return run;
}

}  // namespace tavrin
