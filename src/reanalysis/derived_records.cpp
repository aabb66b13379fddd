/*
 * Lists, names, reads and writes what a session's reanalysis folder holds, and loads feature
 * samples from files with one sample per line. Both listings share one scan that parses each match
 * and sorts by creation text. Stored samples arrive by two routes: a recording with a manifest
 * goes through replay_samples, one without is read line by line with a torn end dropped, and the
 * results are merged by capture time. No state is kept between calls, so each call reads the disk
 * afresh.
 */
#include "reanalysis/derived_records.hpp"

#include "camera/recording_format.hpp"
#include "camera/replay_samples.hpp"
#include "contracts/feature_layout.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "storage/recording_files.hpp"
#include "vision/face_tracker.hpp"

#include <algorithm>
#include <fstream>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxRecordBytes = 64ull << 20;

std::vector<Json> records_named(const fs::path& session_folder, bool folders, const std::string& prefix) {
    std::vector<fs::path> paths;
    std::error_code missing;
    for (const auto& entry : fs::directory_iterator(reanalysis_dir(session_folder), missing)) {
        const std::string name = entry.path().filename().string();
        // The directory and regular-file tests below follow links, so links have to be ruled out
        // here.
        if (!name.starts_with(prefix) || entry.is_symlink()) continue;
        if (folders && entry.is_directory()) paths.push_back(entry.path() / REEXTRACTION_MANIFEST_FILE);
        if (!folders && entry.is_regular_file() && entry.path().extension() == ".json") paths.push_back(entry.path());
    }
    std::vector<Json> records;
    for (const auto& path : paths) {
        try {
            Json record = parse_json(read_file_no_follow(path, kMaxRecordBytes));
            // The sort below looks up a key in each record, so arrays and bare values are dropped.
            if (record.is_object()) records.push_back(std::move(record));
        } catch (const std::exception&) {
            // A record being written or damaged is not listed.
        }
    }
    // The creation times are compared as text, and a record without one counts as the empty string
    // and sorts first.
    std::sort(records.begin(), records.end(), [](const Json& a, const Json& b) {
        return a.value("created", std::string()) < b.value("created", std::string());
    });
    return records;
}

}  // namespace

fs::path reanalysis_dir(const fs::path& session_folder) { return session_folder / REANALYSIS_FOLDER; }

std::string reextraction_name(const std::string& tracker_version, const std::string& feature_version) {
    return REEXTRACTION_PREFIX + tracker_version + "_" + feature_version;
}

// The path depends on the versions built into the program, so after either one changes it names
// another folder and earlier re-extractions no longer count as current.
fs::path current_reextraction_dir(const fs::path& session_folder) {
    return reanalysis_dir(session_folder) / reextraction_name(TRACKER_VERSION, std::string(FEATURE_VERSION));
}

std::vector<Json> reextractions(const fs::path& session_folder) { return records_named(session_folder, true, REEXTRACTION_PREFIX); }

std::vector<Json> redecodings(const fs::path& session_folder) { return records_named(session_folder, false, "redecode_"); }

fs::path save_redecoding(const fs::path& session_folder, const Json& record) {
    const fs::path folder = reanalysis_dir(session_folder);
    create_private_directories(folder);
    // The record must carry a string record_id. It names the file, so saving a second record with
    // the same id replaces the first.
    const fs::path path = folder / ("redecode_" + record.at("record_id").get<std::string>() + ".json");
    write_file_atomic(path, dump_indented(record) + "\n");
    return path;
}

std::vector<FeatureSample> read_sample_lines(const fs::path& file) {
    std::ifstream input(file);
    if (!input) throw Error("Samples " + file.string() + " could not be opened");
    std::vector<FeatureSample> samples;
    std::string line;
    std::size_t line_number = 0;
    std::optional<std::string> unreadable;
    while (std::getline(input, line)) {
        ++line_number;
        if (line.empty()) continue;
        // Only the last line may be torn; an unreadable line followed by more is damage.
        if (unreadable) throw Error(*unreadable);
        try {
            samples.push_back(sample_from_row(parse_json(line), FEATURE_NAMES.size()));
        } catch (const std::exception& error) {
            unreadable = "Line " + std::to_string(line_number) + " of " + file.string() + " is not a recorded sample: " +
                         error.what();
        }
    }
    return samples;
}

std::vector<FeatureSample> stored_recording_samples(const fs::path& session_folder) {
    std::vector<FeatureSample> samples;
    for (const auto& folder : recording_folders(session_folder)) {
        const fs::path file = folder / FEATURE_SAMPLES_FILE;
        if (!fs::is_regular_file(file)) continue;
        if (!fs::is_regular_file(folder / RECORDING_MANIFEST_FILE)) {
            // A recording that never closed: its lines stand, the torn last one aside.
            std::vector<FeatureSample> part = read_sample_lines(file);
            samples.insert(samples.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
            continue;
        }
        RecordedSamples recorded = replay_samples(folder);  // refuses another feature schema
        while (auto sample = recorded.next()) samples.push_back(std::move(*sample));
    }
    // Samples with the same capture time keep the order in which they were gathered: by folder,
    // then by place in the file.
    std::stable_sort(samples.begin(), samples.end(),
                     [](const FeatureSample& a, const FeatureSample& b) { return a.capture_ns < b.capture_ns; });
    return samples;
}

}  // namespace tavrin
