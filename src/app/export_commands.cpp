/*
 * Turns a parsed command line into one export from the research store: a trial table, or one
 * session as XDF. The entry point opens the store, picks the export and turns a std::exception
 * into one line on stderr and status 1, so the helpers can simply throw. Both make their path
 * absolute, refuse an existing file, then write and print a summary.
 */
#include "app/export_commands.hpp"

#include "core/error.hpp"
#include "research/session_xdf.hpp"
#include "research/trial_table_export.hpp"
#include "storage/research_store.hpp"

#include <algorithm>
#include <iostream>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

// An export never replaces a file the user did not name for replacement.
void refuse_existing(const fs::path& path) {
    // The error-code overloads do not throw: a path whose existence cannot be determined counts as
    // absent and is left to the export to deal with. A directory also passes.
    std::error_code error;
    if (fs::exists(path, error) && !fs::is_directory(path, error)) {
        throw Error(path.string() + " already exists; remove it or choose another name.");
    }
}

int export_trials(const CommandLine& line, const ResearchStore& store) {
    const fs::path path = fs::absolute(*line.export_trials);
    refuse_existing(path);
    std::vector<std::string> ids;
    if (line.all_sessions) {
        ids = store.session_ids();
        std::reverse(ids.begin(), ids.end());  // oldest first, as the sessions were run
    } else {
        // Dereferenced unchecked: the command line must carry a session here unless all sessions
        // were asked for.
        ids.push_back(*line.session);
    }
    const TrialTableExport written = export_trial_table(store, ids, path);
    std::cout << "Wrote " << written.rows << " trials of " << written.sessions << " session"
              << (written.sessions == 1 ? "" : "s") << " to " << written.table.string() << " (codebook "
              << written.codebook.string() << ")\n";
    return 0;
}

int export_xdf(const CommandLine& line, const ResearchStore& store) {
    const fs::path path = fs::absolute(*line.export_xdf);
    refuse_existing(path);
    const SessionXdfExport written = export_session_xdf(store, *line.session, path);
    std::cout << "Wrote " << written.path.string() << ": " << written.feature_samples << " facial samples, "
              << written.nuisance_samples << " response windows, " << written.markers << " markers, "
              << written.frames << " video frames\n";
    if (!written.note.empty()) std::cout << written.note << "\n";
    return 0;
}

}  // namespace

bool is_export_command(const CommandLine& line) { return line.export_trials || line.export_xdf; }

int run_export_command(const CommandLine& line, const fs::path& data_dir) {
    try {
        const ResearchStore store(data_dir);
        // The trial table wins when both options are set.
        return line.export_trials ? export_trials(line, store) : export_xdf(line, store);
    } catch (const std::exception& error) {
        std::cerr << "tavrin: " << error.what() << "\n";
        return 1;
    }
}

}  // namespace tavrin
