/*
 * Derives what a session needs before and around its trials: random streams from one seed, engine
 * settings from a validated protocol, channel profiles from a model, and the metadata, result and
 * progress text. The functions keep no state between calls, so equal inputs give equal outputs.
 * `embedding_version_of` serves both the model check and the metadata, which keeps the two on the
 * same version.
 */
#include "experiments/session_setup.hpp"

#include "config/brand.hpp"
#include "core/error.hpp"
#include "contracts/feature_layout.hpp"
#include "experiments/protocol.hpp"
#include "semantics/vocabulary.hpp"

#include <algorithm>
#include <cctype>

namespace tavrin {

namespace {

// SplitMix64 finaliser: spreads a seed and a child number into an unrelated 64-bit seed.
std::uint64_t mix(std::uint64_t value) {
    value += 0x9E3779B97F4A7C15ull;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ull;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBull;
    return value ^ (value >> 31);
}

// For one seed, different child numbers always give different results: `mix` is one-to-one, and
// XOR with the fixed `mix(seed)` keeps it so.
std::uint64_t child_seed(std::uint64_t seed, std::uint64_t child) { return mix(mix(seed) ^ mix(child + 1)); }

}  // namespace

bool is_labelled_mode(std::string_view mode) {
    return std::find(LABELLED_MODES.begin(), LABELLED_MODES.end(), mode) != LABELLED_MODES.end();
}

// Separate streams let the number of draws on one change without shifting the other. Swapping or
// renumbering the children would change what a recorded seed reproduces.
SessionStreams::SessionStreams(std::uint64_t seed) : target(child_seed(seed, 0)), probe(child_seed(seed, 1)) {}

// The typed reads throw on a wrong type, and the narrowing to int relies on the ranges that
// `validate` enforces. The seed is the caller's and not the protocol's own field.
EngineSetup engine_setup(const Protocol& protocol, const std::string& mode, std::uint64_t seed) {
    EngineSetup setup;
    setup.strategy = protocol.text("strategy");
    setup.seed = seed;
    setup.max_probes = static_cast<int>(protocol.integer("max_probes"));
    // Evaluation ignores the protocol's prior, so a protocol set to "frequency" still runs with
    // "uniform" there.
    setup.prior = mode == "evaluation" ? "uniform" : protocol.text("prior");
    setup.confidence_threshold = protocol.real("confidence_threshold");
    setup.exploration = protocol.real("exploration_rate");
    setup.finalist_count = static_cast<int>(protocol.integer("finalist_count"));
    setup.finalist_repetitions = static_cast<int>(protocol.integer("repetitions"));
    setup.separation_threshold = protocol.real("separation_threshold");
    setup.alpha = protocol.real("permutation_alpha");
    setup.target_confidence = protocol.real("target_confidence");
    setup.confirmation = protocol.flag("use_confirmation");
    setup.field_preparation = parse_field_preparation(protocol.text("field_preparation"));
    return setup;
}

std::map<std::string, ChannelProfile> channel_profiles(const PlanningProfiles& planning) {
    std::map<std::string, ChannelProfile> profiles;
    for (const auto& [channel, profile] : planning) {
        profiles[channel] = ChannelProfile{profile.enabled, profile.sensitivity, profile.specificity};
    }
    return profiles;
}

// A null model yields an empty map and so fails with the same message as a model whose recognition
// channel is absent or disabled. Only recognition is required; other channels pass through with
// their own `enabled` value.
std::map<std::string, ChannelProfile> verified_channel_profiles(const ResponseModelBase* model, const Vocabulary& vocabulary,
                                                                const std::string& protocol_version) {
    const PlanningProfiles planning =
        model ? model->planning_profiles(embedding_version_of(vocabulary), protocol_version) : PlanningProfiles{};
    const auto recognition = planning.find("recognition");
    if (recognition == planning.end() || !recognition->second.enabled) throw Error(MODEL_GATE_MESSAGE);
    return channel_profiles(planning);
}

std::string embedding_version_of(const Vocabulary& vocabulary) {
    return vocabulary.embedding_version().empty() ? vocabulary.version() : vocabulary.embedding_version();
}

Json session_metadata(const Protocol& protocol, const Vocabulary& vocabulary, std::uint64_t seed,
                      const std::optional<std::filesystem::path>& model_folder, const Json& camera) {
    Json metadata = Json::object();
    metadata["app_version"] = BRAND.version;
    metadata["protocol"] = protocol.to_dict();
    metadata["vocabulary_version"] = vocabulary.version();
    metadata["candidate_words"] = vocabulary.words();
    metadata["candidate_count"] = vocabulary.size();
    metadata["embedding_version"] = embedding_version_of(vocabulary);
    metadata["feature_version"] = std::string(FEATURE_VERSION);
    // Only the last path component is stored, which keeps the local folder layout out of the
    // record.
    metadata["model"] = model_folder ? model_folder->filename().string() : "untrained";
    metadata["seed"] = seed;
    metadata["camera"] = camera.is_object() ? camera : Json::object();
    metadata["timing_method"] = TIMING_METHOD;
    // Only a JSON true counts; the string "true" or a missing key gives false.
    metadata["test_fixture"] = camera.is_object() && camera.value("test_fixture", Json(false)) == Json(true);
    return metadata;
}

// Labelled sessions collect data for a known target, so there is no prediction, the ranking is
// empty and evidence is never marked sufficient.
Json labelled_session_result(int trials) {
    Json result = Json::object();
    result["prediction"] = nullptr;
    result["ranking"] = Json::array();
    result["status"] = "calibration_collected";
    result["trials"] = trials;
    result["evidence_sufficient"] = false;
    return result;
}

// Turns "letter_gradient" into "Letter Gradient" and "FINAL check" into "Final Check". Each
// separator becomes one space, so a double underscore leaves two. The stage is ignored for
// labelled sessions.
std::string progress_phase(bool labelled, const std::string& stage) {
    if (labelled) return "Personal calibration";
    std::string title;
    bool word_start = true;
    for (const char c : stage) {
        if (c == '_' || c == ' ') {
            title += ' ';
            word_start = true;
            continue;
        }
        const auto byte = static_cast<unsigned char>(c);
        title += static_cast<char>(word_start ? std::toupper(byte) : std::tolower(byte));
        word_start = false;
    }
    return title;
}

}  // namespace tavrin
