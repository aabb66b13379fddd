#pragma once

#include "contracts/probe.hpp"
#include "contracts/response_estimate.hpp"
#include "core/json.hpp"
#include "experiments/protocol.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {

class ResearchStore;
class Vocabulary;

// One accepted trial of a stored session, as its "trial" event recorded it.
struct StoredTrial {
    int trial_index = 0;
    std::int64_t attempt_index = 0;  // numbers the trial's window file
    Probe probe;
    ResponseEstimate response;
    std::int64_t onset_ns = 0;
    Json ranking = Json::array();  // the session engine's top five after this trial
    std::string stage;
};

// What a re-analysis reads of a stored session; read only, never written back.
struct StoredSession {
    std::string id;
    std::string participant_id;
    std::string mode;
    bool simulated = false;
    std::filesystem::path folder;
    Json metadata = Json::object();
    Protocol protocol;
    std::uint64_t seed = 0;
    std::vector<std::string> candidate_words;
    std::vector<StoredTrial> trials;
    // Times of "session_resumed" events: the live window builder was cleared there.
    std::vector<std::int64_t> resumed_ns;
    Json result;                       // the committed result, null before a commit
    std::optional<std::string> target; // the revealed target
};

// Reads the session's record and ledger. Refuses, with one sentence each, an unknown session, a
// labelled session ("… collected labelled calibration trials; there is no search to re-decode."),
// and a session whose protocol or trials cannot be read.
StoredSession load_stored_session(const ResearchStore& store, const std::string& session_id);

// The session's candidates from the installed pack, in the session's order. Refuses a session
// whose candidates the pack no longer holds.
std::shared_ptr<const Vocabulary> session_vocabulary(const Vocabulary& pack, const StoredSession& session);

}  // namespace tavrin
