#pragma once

#include "core/json.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace tavrin {

class Protocol;
class ResearchStore;
class Vocabulary;

// The offline self-test's steps. Each takes what it checks, so a test can hand it a faulty input;
// each records what it saw and fails with its sentence through `require`.

// At least 20,000 words with finite vectors, and complete semantic, lexical and 3-D assets.
Json check_vocabulary(const Vocabulary& vocabulary);

// Exactly the eight shipped protocols; returns their names.
Json check_protocols(const std::map<std::string, Protocol>& protocols);

// The session record of a committed and revealed session must show the reveal after the commit.
void check_commit_reveal_order(const Json& session);

// A simulated search stored as a session: trials, the locked result, then the reveal, then a
// JSON export that keeps the target. Returns {"check", "session_id"}.
Json check_store_and_simulation(ResearchStore& store, const std::string& participant,
                                const std::shared_ptr<const Vocabulary>& pack, const Protocol& protocol);

// The verified search must abstain on uninformative input.
Json check_verified_search(const std::shared_ptr<const Vocabulary>& pack);

// The field search must abstain on noise without reaching its confidence target.
Json check_field_search(const std::shared_ptr<const Vocabulary>& pack);

// One face with 478 landmarks in the fixture photograph, and a full feature vector from it.
Json check_tracker_fixture(const std::filesystem::path& image);

// The neutral model scores a missing window with quality 0.
void check_neutral_model();

// Trains on four synthetic sessions into models/<participant>, reloads the model and scores the
// positive fixture as recognised.
Json check_training_roundtrip(const std::filesystem::path& data_dir, const std::string& participant);

// Where the running program and its resources are.
Json runtime_record();

// The application icon file exists.
void check_icon(const std::filesystem::path& icon);

}  // namespace tavrin
