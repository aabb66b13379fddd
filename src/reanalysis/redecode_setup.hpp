#pragma once

#include "core/json.hpp"
#include "simulation/engine_factory.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tavrin {

class ResponseModelBase;
class Vocabulary;
struct StoredSession;

// The engine a re-decoding runs and the model that reads its windows.
struct RedecodeSetup {
    EngineSetup engine;
    std::shared_ptr<const ResponseModelBase> model;  // none: the stored estimates stand
    std::optional<std::string> model_id;
    std::string baseline;                             // how the field search's encoder scales responses
};

// The session's own settings (protocol, mode, seed) with another strategy and, optionally, a
// personal model of the session's participant. Refuses an unknown strategy, a model id that is not
// one or is not in the participant's registry, and a model of another feature layout (named).
RedecodeSetup redecode_setup(const StoredSession& session, const Vocabulary& candidates, const std::string& strategy,
                             const std::optional<std::string>& model_id, const std::filesystem::path& data_dir);

// The engine settings as stored with a re-decoding.
Json engine_setup_json(const EngineSetup& setup);

}  // namespace tavrin
