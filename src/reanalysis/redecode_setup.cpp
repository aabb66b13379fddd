/*
 * Assembles the engine settings, the optional response model and the baseline wording for one
 * re-decoding. The session's own settings come first, then the strategy is replaced, and a
 * requested model is loaded only after its id, folder and manifest have passed their checks. A
 * refusal is an Error naming the strategy or model concerned. The settings can also be turned into
 * the JSON that is stored with the result.
 */
#include "reanalysis/redecode_setup.hpp"

#include "contracts/feature_layout.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "experiments/protocol.hpp"
#include "experiments/session_setup.hpp"
#include "models/response_artifact.hpp"
#include "reanalysis/stored_session.hpp"
#include "storage/identifiers.hpp"

#include <algorithm>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxManifestBytes = 16ull << 20;

std::string strategy_list() {
    std::string list;
    for (const char* name : STRATEGIES) list += (list.empty() ? "" : ", ") + std::string(name);
    return list;
}

std::shared_ptr<const ResponseModelBase> load_model(const StoredSession& session, const std::string& model_id,
                                                    const fs::path& data_dir) {
    // The id is checked before it becomes part of a path, so text with separators or dots is
    // refused rather than followed.
    if (!is_hex_id(model_id)) throw Error("Model id " + model_id + " is not 32 lower-case hexadecimal digits.");
    const fs::path folder = data_dir / "models" / session.participant_id / model_id;
    // The lookup stays under the session's participant, so a model that belongs to someone else is
    // reported as absent.
    if (!fs::is_directory(folder)) {
        throw Error("Model " + model_id + " is not among the models of participant " + session.participant_id + ".");
    }
    // The layout is read from the manifest first: a model of another layout is refused by name
    // before anything of it is decoded.
    Json manifest;
    // A manifest that is missing, too large or malformed ends in the same message; the underlying
    // cause is not passed on.
    try {
        manifest = parse_json(read_file(folder / MANIFEST_FILE, kMaxManifestBytes));
    } catch (const std::exception&) {
        throw Error("Model " + model_id + " has no readable manifest.");
    }
    // A manifest that is not an object, or whose version is missing or not a string, is treated as
    // layout "unknown" and refused by the comparison below.
    const Json version = manifest.is_object() ? manifest.value("feature_version", Json()) : Json();
    const std::string layout = version.is_string() ? version.get<std::string>() : std::string("unknown");
    // A manifest without feature names is judged by its version alone. When names are present they
    // must match in content and order, because the values of a window are told apart by position.
    const bool same_names = !manifest.contains("feature_names") || manifest["feature_names"] == Json(FEATURE_NAMES);
    if (layout != FEATURE_VERSION || !same_names) {
        throw Error("Model " + model_id + " was trained on feature layout " + layout + ", not " +
                    std::string(FEATURE_VERSION) + "; it cannot read this session's windows.");
    }
    auto model = load_response_model(folder);
    return model;
}

template <class T>
Json optional_json(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
}

}  // namespace

RedecodeSetup redecode_setup(const StoredSession& session, const Vocabulary& candidates, const std::string& strategy,
                             const std::optional<std::string>& model_id, const fs::path& data_dir) {
    if (std::find(STRATEGIES.begin(), STRATEGIES.end(), strategy) == STRATEGIES.end()) {
        throw Error("Unknown strategy " + strategy + "; choose one of " + strategy_list() + ".");
    }
    RedecodeSetup setup;
    // The strategy is overwritten after the session's settings are filled in, so the seed and the
    // other protocol values stay those of the session.
    setup.engine = engine_setup(session.protocol, session.mode, session.seed);
    setup.engine.strategy = strategy;
    if (model_id) {
        setup.model = load_model(session, *model_id, data_dir);
        setup.model_id = model_id;
        // Profiles are computed only for this strategy and only from a chosen model; they depend
        // on the candidates' embedding version and the protocol version.
        if (strategy == "verified") {
            setup.engine.channel_profiles = channel_profiles(
                setup.model->planning_profiles(embedding_version_of(candidates), session.protocol.text("version")));
        }
    }
    // The resting recording before the first probe is not stored, so no idle baseline can return.
    const bool idle = !session.simulated && session.protocol.text("baseline_mode") == "idle" &&
                      session.protocol.integer("idle_baseline_seconds") > 0;
    // This wording goes into the record and changes no engine setting. The idle variant needs a
    // live session, idle mode and a positive duration, so idle mode with 0 seconds gets the last
    // text.
    setup.baseline = strategy != "field" ? "not used by this strategy"
                     : idle ? "scaled within the session: the resting recording of the live session is not stored"
                            : "scaled within the session, as the live session did";
    return setup;
}

// Unset options are written as null instead of being left out, so each stored record has the same
// keys.
Json engine_setup_json(const EngineSetup& setup) {
    Json json = Json::object();
    json["strategy"] = setup.strategy;
    json["seed"] = setup.seed;
    json["max_probes"] = setup.max_probes;
    json["prior"] = optional_json(setup.prior);
    json["confidence_threshold"] = optional_json(setup.confidence_threshold);
    json["exploration"] = optional_json(setup.exploration);
    json["finalist_count"] = optional_json(setup.finalist_count);
    json["finalist_repetitions"] = optional_json(setup.finalist_repetitions);
    json["separation_threshold"] = optional_json(setup.separation_threshold);
    json["alpha"] = optional_json(setup.alpha);
    json["target_confidence"] = optional_json(setup.target_confidence);
    json["confirmation"] = optional_json(setup.confirmation);
    // Only the number of profiles is stored, not their contents; null means none were set, while 0
    // means an empty set.
    json["channel_profiles"] = setup.channel_profiles ? Json(setup.channel_profiles->size()) : Json(nullptr);
    return json;
}

}  // namespace tavrin
