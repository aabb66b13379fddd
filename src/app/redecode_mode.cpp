/*
 * Runs one re-decoding from the command line: it checks the output path, builds the request,
 * decodes the stored session, then saves the record twice, with the session and at --out. Every
 * step reports failure by throwing, and run_redecode turns that into a log entry, one sentence and
 * status 1.
 */
#include "app/redecode_mode.hpp"

#include "app/command_line.hpp"
#include "config/app_config.hpp"
#include "config/log.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "reanalysis/derived_records.hpp"
#include "reanalysis/redecoding.hpp"
#include "semantics/vocabulary.hpp"
#include "storage/research_store.hpp"

#include <filesystem>
#include <iostream>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

// Checked before the long work starts, so a bad --out costs nothing.
fs::path writable_output(const std::string& option) {
    // Made absolute first, because a bare name such as "out.json" has an empty parent path and
    // would fail the folder check below.
    const fs::path out = fs::absolute(option);
    if (fs::exists(out)) throw Error(out.string() + " already exists; choose another --out.");
    if (!fs::is_directory(out.parent_path())) throw Error("The folder of " + out.string() + " does not exist.");
    return out;
}

// Tolerates missing fields: without a commit object or a string prediction it says "none". A
// prediction "river" with would_commit_after_trial 12 gives "prediction river, would have
// committed after trial 12".
std::string outcome_line(const Json& record) {
    if (record.value("abstained", false)) return "abstained: " + record.value("abstain_reason", std::string());
    const Json commit = record.value("commit", Json());
    const Json prediction = commit.is_object() ? commit.value("prediction", Json()) : Json();
    const Json after = record.value("would_commit_after_trial", Json());
    return std::string("prediction ") + (prediction.is_string() ? prediction.get<std::string>() : "none") +
           (after.is_number() ? ", would have committed after trial " + after.dump() : ", no early commit");
}

}  // namespace

int run_redecode(const CommandLine& line, const AppConfig& config) {
    try {
        // The options out, redecode and strategy are dereferenced unchecked, so the caller must
        // pass a command line that has all three.
        const fs::path out = writable_output(*line.out);
        RedecodeRequest request;
        request.session_id = *line.redecode;
        request.strategy = *line.strategy;
        request.model_id = line.model;
        request.source = parse_window_source(line.samples.value_or("windows")).value_or(WindowSource::stored_windows);
        const ResearchStore store(config.data_dir);
        const auto pack = Vocabulary::load({}, config.data_dir / "cache");
        const std::optional<Json> record = redecode_session(store, *pack, request);
        if (!record) throw Error("The re-decoding was cancelled.");
        // Saved with the session before --out is written, so a failed write there still leaves the
        // result kept, although the exit status is 1.
        const fs::path kept = save_redecoding(store.session_dir(request.session_id), *record);
        write_file_atomic(out, dump_indented(*record) + "\n");
        std::cout << "Re-decoded session " << request.session_id << " with " << request.strategy << ": "
                  << outcome_line(*record) << ". Kept as " << kept.string() << "\n";
        return 0;
    } catch (const std::exception& error) {
        Logger().exception("Re-decoding failed", error);
        std::cerr << "tavrin: " << error.what() << "\n";
        return 1;
    }
}

}  // namespace tavrin
