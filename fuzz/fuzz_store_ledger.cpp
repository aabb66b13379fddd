// A sequence of store operations read from the input, checked against a model of what each must
// do, and then against the ledger invariants that every session must keep.
#include "core/error.hpp"
#include "storage/research_store.hpp"
#include "support/ledger_invariants.hpp"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What the store should hold for one session. run() changes it after the store call has returned,
// so a refused call leaves it as it was. The reveal is a separate flag because a revealed session
// still has to report "complete" at the end.
struct SessionModel {
    std::string id;
    enum class State { Running, Complete, Aborted } state = State::Running;
    bool revealed = false;
};

constexpr std::array<const char*, 6> kModes{"calibration", "evaluation", "semantic_gradient",
                                            "letter_gradient", "blind", "recognition"};

// On a memory file system the commits' syncs cost nothing.
fs::path data_root() { return fs::path("/dev/shm") / ("tavrin-fuzz-store-" + std::to_string(::getpid())); }

// Aborts instead of throwing, so a broken expectation inside a try block in run() cannot be caught
// there as if the store had refused.
void require(bool condition) {
    if (!condition) std::abort();
}

// The two times match the two rows of the series, and the three baseline values its columns. Odd
// seeds give a valid window, even ones an invalid one.
tavrin::ResponseWindow small_window(std::uint8_t seed) {
    tavrin::ResponseWindow window;
    window.times = {0.0, 0.1};
    window.series = tavrin::MatrixXfR::Constant(2, 3, static_cast<float>(seed));
    window.baseline = {0.0f, 0.0f, 0.0f};
    window.vector = {1.0f};
    window.quality = 0.5;
    window.valid = (seed & 1) != 0;
    return window;
}

// Runs one operation chosen by `op` on the session or participant chosen by `arg`.
void run(tavrin::ResearchStore& store, std::vector<std::string>& participants, std::vector<SessionModel>& sessions,
         std::uint8_t op, std::uint8_t arg) {
    // With no participant yet, any operation byte creates one, which keeps the modulo below from
    // dividing by zero.
    if (participants.empty() || op % 8 == 0) {
        participants.push_back(store.create_participant());
        return;
    }
    // The same guard for sessions, needed again whenever deletions have emptied the list. With two
    // participants, arg 7 picks participant 1, mode 1 ("evaluation") and true.
    if (sessions.empty() || op % 8 == 1) {
        const std::string& participant = participants[arg % participants.size()];
        sessions.push_back({store.create_session(participant, kModes[arg % kModes.size()], (arg & 1) != 0), {}, false});
        return;
    }
    SessionModel& session = sessions[arg % sessions.size()];
    switch (op % 8) {
    // Expected to work in whatever state the session is; nothing catches here, so an exception
    // ends the run.
    case 2: store.append_event(session.id, "trial", tavrin::Json{{"i", arg}}); break;
    case 3:
        try {
            // The confidence spans 0 (arg 0) to 1 (arg 255).
            store.commit(session.id, tavrin::Json{{"word", "w"}, {"confidence", arg / 255.0}});
            require(session.state == SessionModel::State::Running);
            session.state = SessionModel::State::Complete;
        } catch (const tavrin::Error& error) {
            require(session.state != SessionModel::State::Running);
            require(std::string(error.what()) == "This session cannot commit another prediction");
        }
        break;
    case 4:
        try {
            store.reveal(session.id, "w");
            require(session.state == SessionModel::State::Complete && !session.revealed);
            session.revealed = true;
        } catch (const tavrin::Error& error) {
            // A complete, unrevealed session may be refused for one reason, the timestamp; in the
            // other states any message will do.
            require(session.state != SessionModel::State::Complete || session.revealed ||
                    std::string(error.what()) == "Non-monotonic reveal timestamp");
        }
        break;
    case 5:
        store.abort(session.id);
        // Aborting a finished session must neither throw nor change its status.
        if (session.state == SessionModel::State::Running) session.state = SessionModel::State::Aborted;
        break;
    case 6:
        store.delete_session(session.id);
        // Erased last, because `session` refers into this vector. The index is the one it was
        // chosen by, as the size has not changed since.
        sessions.erase(sessions.begin() + static_cast<std::ptrdiff_t>(arg % sessions.size()));
        break;
    case 7:
        try {
            // Bit 1 picks the label: arg 2 sends "quality", which must be refused, and arg 5 sends
            // "target_word", which must be stored.
            const tavrin::Json labels = (arg & 2) ? tavrin::Json{{"quality", 1}} : tavrin::Json{{"target_word", "w"}};
            store.save_window(session.id, arg, small_window(arg), labels);
            require((arg & 2) == 0);
        } catch (const tavrin::InvalidArgument&) {
            require((arg & 2) != 0);  // a label may not replace the store's own keys
        }
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 128) return 0;  // longer sequences add time, not new orders of operations
    const fs::path root = data_root();
    // Clears what an earlier process with the same id may have left, so the input starts on an
    // empty store.
    fs::remove_all(root);
    {
        tavrin::ResearchStore store(root / "data");
        std::vector<std::string> participants;
        std::vector<SessionModel> sessions;
        // Two bytes make one operation, so 5 bytes run two and the odd last byte is ignored.
        for (std::size_t i = 0; i + 1 < size; i += 2) run(store, participants, sessions, data[i], data[i + 1]);
        require(store.sessions().size() == sessions.size());
        for (const auto& session : sessions) {
            const std::string status = store.session(session.id).at("status").get<std::string>();
            const char* expected = session.state == SessionModel::State::Running    ? "running"
                                   : session.state == SessionModel::State::Complete ? "complete"
                                                                                    : "aborted";
            require(status == expected);
        }
        require(ledger_violations(store).empty());
    }
    fs::remove_all(root);
    return 0;
}
