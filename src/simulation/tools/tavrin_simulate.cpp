// tavrin-simulate: batches of independent seeded simulated searches, summarised with Wilson
// intervals. A thin front end over the simulation library.
#include "core/clock.hpp"
#include "core/files.hpp"
#include "semantics/vocabulary.hpp"
#include "simulation/engine_factory.hpp"
#include "simulation/simulation_batch.hpp"
#include "simulation/tools/calibrated_participant.hpp"
#include "simulation/tools/simulate_options.hpp"
#include "simulation/tools/simulate_report.hpp"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tavrin;

namespace {

// The shortest gap between two progress lines, except for the closing one.
constexpr double kProgressEverySeconds = 1.0;

// Refuses before any long work: an existing file without --force, or a folder we cannot write.
void check_output(const SimulateOptions& options) {
    // With no file requested the report goes to standard output only, so there is nothing to
    // check.
    if (!options.json_path) return;
    const std::filesystem::path path(*options.json_path);
    if (std::filesystem::exists(path) && !options.force) {
        throw std::runtime_error("Refusing to overwrite " + path.string() + "; pass --force to replace it");
    }
    // Still needed after the test above, because --force lets an existing path through and a
    // folder cannot be replaced by a file.
    if (std::filesystem::is_directory(path)) throw std::runtime_error("The JSON output " + path.string() + " is a folder");
    // A bare name such as "out.json" has no parent path, so the current folder is tested instead
    // of an empty path.
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    if (!std::filesystem::is_directory(folder) || access(folder.c_str(), W_OK) != 0) {
        throw std::runtime_error("Cannot write " + path.string() + ": its folder does not exist or is not writable");
    }
}

std::shared_ptr<const Vocabulary> session_vocabulary(const SimulateOptions& options) {
    const auto pack = Vocabulary::load(options.vocabulary_path ? std::filesystem::path(*options.vocabulary_path) : std::filesystem::path());
    // The cast turns a negative count into a very large one, which is refused here as well.
    if (static_cast<std::size_t>(options.words) > pack->size()) {
        throw std::runtime_error("The vocabulary pack holds only " + std::to_string(pack->size()) + " words");
    }
    return pack->subset(static_cast<std::size_t>(options.words));
}

// Builds one engine and one participant so that a bad strategy or setting fails before the batch.
void preflight(const std::shared_ptr<const Vocabulary>& vocabulary, const SimulateOptions& options) {
    const auto& s = options.simulation;
    // The engine is discarded; only an exception from building it matters. The row's first seed
    // and the first vocabulary word serve as sample inputs.
    create_engine(vocabulary, s.strategy, s.seed, s.max_probes, s.field_preparation);
    if (s.responder == Responder::window_participant) {
        WindowParticipant(vocabulary, vocabulary->words().front(), s.seed, s.window.participant);
    } else {
        SyntheticParticipant(vocabulary, vocabulary->words().front(), s.seed, s.participant);
    }
}

// Shard reports of one row combined; a file that is not a report is an error of its own.
int merge(const SimulateOptions& options) {
    // Run before the reports are read, so an output that would be refused costs no work.
    check_output(options);
    std::vector<Json> shards;
    for (const auto& path : options.merge_paths) {
        try {
            // Wraps read and parse errors alike, so that the message names the file at fault among
            // several.
            shards.push_back(parse_json(read_file(path)));
        } catch (const std::exception& error) {
            throw std::runtime_error("Cannot read the report " + path + ": " + error.what());
        }
    }
    const char* foreign = "A file to merge is not a tavrin-simulate report";
    for (const Json& shard : shards) {
        // A cheap test for the keys a report must have. is_object comes first, so contains is
        // asked only of an object.
        if (!shard.is_object() || !shard.contains("per_session") || !shard.contains("data_label")) throw std::runtime_error(foreign);
    }
    Json report;
    try {
        // Keys missing deeper inside surface as Json exceptions and get the same message. Usage
        // errors, such as differing settings or a repeated seed, pass through to main, which
        // prints the help and exits with 2.
        report = merge_reports(shards);
    } catch (const Json::exception&) {
        throw std::runtime_error(foreign);
    }
    // Printed before the file is written, so the result is still on the terminal if writing fails.
    std::cout << format_report(report) << std::flush;
    write_file_atomic(*options.json_path, dump_indented(report) + "\n");
    return 0;
}

// A private scratch folder for the calibrated participants' research stores, removed with it.
class ScratchFolder {
public:
    ScratchFolder() {
        // mkdtemp replaces the six X characters in place, so it needs a writable string, and the
        // string then holds the real path. The unique name keeps parallel runs of the tool apart.
        std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-simulate-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("Cannot create a scratch folder in " + std::filesystem::temp_directory_path().string());
        path_ = pattern;
    }
    ~ScratchFolder() {
        // The error_code overload keeps remove_all from reporting a failure by exception, which
        // must not leave a destructor. A folder that cannot be removed is left behind silently.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would delete the same folder a second time, possibly while the other object still
    // uses it.
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Each participant of the shard calibrated, trained and searched in turn; participants run in parallel.
Json run_calibrated(const std::shared_ptr<const Vocabulary>& vocabulary, const SimulateOptions& options,
                    const BatchProgress& progress, std::int64_t started) {
    // Lives until the function returns, so the folder outlasts the parallel work and is also
    // removed when an exception leaves this function.
    const ScratchFolder scratch;
    const std::vector<int> indices = shard_participants(options);
    // Sized before the threads start: each task writes only its own slot, so the vector never
    // reallocates under them and needs no lock.
    std::vector<CalibratedParticipant> runs(indices.size());
    run_parallel(static_cast<int>(indices.size()), options.threads, [&](int i) {
        // i is the position within this shard, while the participant number refers to the row.
        // With shard 1 of 4, position 2 is participant 9 (1 + 2 x 4).
        const int participant = indices[static_cast<std::size_t>(i)];
        runs[static_cast<std::size_t>(i)] =
            run_calibrated_participant(vocabulary, options, participant, scratch.path() / ("participant_" + std::to_string(participant)));
    }, progress);
    std::vector<Json> records;
    std::vector<SimulatedSession> sessions;
    // Collected by position, not by finishing time, so the order of the report does not depend on
    // thread scheduling.
    for (auto& run : runs) {
        records.push_back(std::move(run.record));
        sessions.insert(sessions.end(), run.sessions.begin(), run.sessions.end());
    }
    return calibrated_report(options, records, sessions, static_cast<double>(monotonic_ns() - started) / 1e9);
}

int run(const SimulateOptions& options) {
    // A merge runs no simulation, so it leaves before the vocabulary is loaded.
    if (!options.merge_paths.empty()) return merge(options);
    check_output(options);
    // Taken before the vocabulary loads, so the reported total includes loading and the preflight.
    const std::int64_t started = monotonic_ns();
    const auto vocabulary = session_vocabulary(options);
    preflight(vocabulary, options);

    double last_report = 0.0;
    bool reported = false;
    const char* unit = options.calibration ? "participants" : "sessions";
    const BatchProgress progress = [&](int finished, int total) {
        const double elapsed = static_cast<double>(monotonic_ns() - started) / 1e9;
        // The final line is forced only if an earlier one was printed, so a batch that ends within
        // a second stays silent. For example, calls at 0.4 s and 1.2 s print only the second; a
        // last call at 1.9 s prints too, although just 0.7 s have passed.
        if (elapsed - last_report < kProgressEverySeconds && !(reported && finished == total)) return;
        last_report = elapsed;
        reported = true;
        // Progress goes to standard error, which keeps standard output to the report alone.
        std::fprintf(stderr, "%d / %d %s · %.1f s\n", finished, total, unit, elapsed);
    };
    Json report;
    if (options.calibration) {
        report = run_calibrated(vocabulary, options, progress, started);
    } else {
        const auto sessions = run_seeds(vocabulary, options.simulation, session_seeds(options), options.threads, progress);
        report = simulation_report(options, sessions, static_cast<double>(monotonic_ns() - started) / 1e9);
    }
    std::cout << format_report(report) << std::flush;
    // The same report object is printed and stored, so table and file agree.
    if (options.json_path) write_file_atomic(*options.json_path, dump_indented(report) + "\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string program = "tavrin-simulate";
    SimulateOptions options;
    try {
        // argv + 1 skips the program name.
        options = parse_simulate_options(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const SimulateUsageError& error) {
        std::cerr << simulate_help(program) << "\n" << program << ": " << error.what() << "\n";
        return 2;
    }
    // Answered before run, so asking for help touches no files.
    if (options.help) {
        std::cout << simulate_help(program);
        return 0;
    }
    try {
        return run(options);
    } catch (const SimulateUsageError& error) {
        std::cerr << simulate_help(program) << "\n" << program << ": " << error.what() << "\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << program << ": " << error.what() << "\n";
        return 1;
    }
}
