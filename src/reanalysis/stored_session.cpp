/*
 * Rebuilds a recorded session from the research store for re-analysis. load_stored_session takes
 * the general fields from the session record, then walks the event ledger once, collecting resume
 * times and turning each "trial" event into a StoredTrial. Absent optional fields become empty
 * values, while a missing protocol, seed, candidate list or required trial field refuses the whole
 * session. session_vocabulary then matches the loaded candidate words to a vocabulary pack.
 */
#include "reanalysis/stored_session.hpp"

#include "core/error.hpp"
#include "experiments/session_setup.hpp"
#include "semantics/vocabulary.hpp"
#include "storage/research_store.hpp"

#include <algorithm>

namespace tavrin {

namespace {

// Stricter than a plain get, which would convert: a value stored as 3.0 or "3" is refused with the
// same message as an absent key.
std::int64_t integer_at(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_number_integer()) throw Error(std::string("missing ") + key);
    return found->get<std::int64_t>();
}

StoredTrial trial_from_payload(const Json& payload) {
    StoredTrial trial;
    trial.trial_index = static_cast<int>(integer_at(payload, "trial_index"));
    trial.attempt_index = integer_at(payload, "attempt_index");
    trial.probe = Probe::from_json(payload.at("probe"));
    // Response, ranking and stage may be absent and get empty defaults; the other fields throw,
    // and load_stored_session adds which event failed.
    trial.response = ResponseEstimate::from_json(payload.value("response", Json::object()));
    trial.onset_ns = integer_at(payload.at("timing"), "onset_ns");
    trial.ranking = payload.value("ranking", Json::array());
    // Checks the type first because value() with a string default throws when the key holds
    // something else; a null stage thus becomes an empty string.
    trial.stage = payload.value("stage", Json("")).is_string() ? payload.value("stage", std::string()) : std::string();
    return trial;
}

}  // namespace

StoredSession load_stored_session(const ResearchStore& store, const std::string& session_id) {
    const Json record = store.session(session_id);
    StoredSession session;
    session.id = session_id;
    session.participant_id = record.value("participant_id", std::string());
    session.mode = record.value("mode", std::string());
    session.simulated = record.value("simulated", false);
    session.folder = store.session_dir(session_id);
    session.metadata = record.value("metadata", Json::object());
    // Asked before the protocol is read, so a labelled session gets this explanation and not a
    // complaint about unreadable metadata.
    if (is_labelled_mode(session.mode)) {
        throw Error("Session " + session_id + " collected labelled calibration trials; there is no search to re-decode.");
    }
    try {
        session.protocol = Protocol::from_dict(session.metadata.at("protocol"));
        session.seed = session.metadata.at("seed").get<std::uint64_t>();
        session.candidate_words = session.metadata.at("candidate_words").get<std::vector<std::string>>();
    } catch (const std::exception& error) {
        throw Error("Session " + session_id + " has no readable protocol, seed or candidate list (" + error.what() + ").");
    }
    for (const Json& event : store.events(session_id)) {
        const std::string kind = event.value("kind", std::string());
        if (kind == "session_resumed") session.resumed_ns.push_back(event.value("timestamp_ns", std::int64_t{0}));
        if (kind != "trial") continue;
        try {
            // Trials keep ledger order. One unreadable trial fails the load instead of being
            // skipped, so no trial goes missing unnoticed from a later analysis.
            session.trials.push_back(trial_from_payload(event.at("payload")));
        } catch (const std::exception& error) {
            throw Error("Trial event " + event.value("seq", Json(0)).dump() + " of session " + session_id +
                        " cannot be read (" + error.what() + ").");
        }
    }
    session.result = record.value("result", Json());
    // Anything but a string, including null, leaves the target unset.
    if (const Json target = record.value("target", Json()); target.is_string()) session.target = target.get<std::string>();
    return session;
}

std::shared_ptr<const Vocabulary> session_vocabulary(const Vocabulary& pack, const StoredSession& session) {
    const auto prefix = pack.subset(session.candidate_words.size());
    // Compares word by word in order, so the same words in another order go on to select.
    if (prefix->words() == session.candidate_words) return prefix;
    try {
        return pack.select(session.candidate_words);
    } catch (const std::exception&) {
        throw Error("The installed vocabulary pack (" + pack.version() + ") no longer holds every candidate of session " +
                    session.id + ".");
    }
}

}  // namespace tavrin
