#pragma once

#include "core/json.hpp"
#include "core/random.hpp"
#include "models/response_model.hpp"
#include "simulation/engine_factory.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

class Protocol;
class Vocabulary;

// The session modes the store accepts.
inline constexpr std::array<const char*, 6> SESSION_MODES{"blind", "calibration", "evaluation",
                                                          "recognition", "letter_gradient", "semantic_gradient"};
// Modes that show known targets in calibration blocks, label every trial and predict nothing.
inline constexpr std::array<const char*, 4> LABELLED_MODES{"calibration", "letter_gradient", "semantic_gradient",
                                                           "recognition"};
bool is_labelled_mode(std::string_view mode);

inline constexpr const char* TIMING_METHOD =
    "Monotonic nanosecond clock (std::chrono::steady_clock) shared by camera capture, stimulus paint and the ledger; "
    "onsets are GUI paint submissions, not hardware photon onsets.";

// The session's independent random streams, spawned from its seed: target draws and calibration
// plans never share numbers, so a plan change cannot move the targets.
struct SessionStreams {
    Random target;
    Random probe;

    explicit SessionStreams(std::uint64_t seed);
};

// The protocol's search settings for the session's engine. Mode "evaluation" always searches
// from a uniform prior.
EngineSetup engine_setup(const Protocol& protocol, const std::string& mode, std::uint64_t seed);

// A personal model's planning profiles as the verified search takes them.
std::map<std::string, ChannelProfile> channel_profiles(const PlanningProfiles& planning);

// The verified search's profiles from the participant's model; without a model, or when its
// recognition channel is not validated, the search is refused with MODEL_GATE_MESSAGE.
inline constexpr const char* MODEL_GATE_MESSAGE =
    "Personal calibration and a validated recognition channel are required before guided word inference. "
    "Collect calibration sessions, then train the participant model.";
std::map<std::string, ChannelProfile> verified_channel_profiles(const ResponseModelBase* model, const Vocabulary& vocabulary,
                                                                const std::string& protocol_version);

// The vocabulary's embedding version, or its own version when it names none: what sessions record
// and what model profiles are matched against.
std::string embedding_version_of(const Vocabulary& vocabulary);

// The metadata stored with a new session, in its fixed key order.
Json session_metadata(const Protocol& protocol, const Vocabulary& vocabulary, std::uint64_t seed,
                      const std::optional<std::filesystem::path>& model_folder, const Json& camera);

// What a labelled session commits: no prediction, no ranking, the number of trials collected.
Json labelled_session_result(int trials);

// "Personal calibration" in labelled modes, else the engine stage in capitalised words.
std::string progress_phase(bool labelled, const std::string& stage);

}  // namespace tavrin
