#pragma once

#include "contracts/feature_sample.hpp"
#include "core/json.hpp"
#include "storage/recording_files.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tavrin {

// Derived records of a session live in its folder under "reanalysis", beside what the session
// stored and never in its place: re-extracted samples in "features_{tracker}_{features}/" and
// each re-decoding in "redecode_{record id}.json".
inline constexpr const char* REEXTRACTION_MANIFEST_FILE = "reextraction.json";

std::filesystem::path reanalysis_dir(const std::filesystem::path& session_folder);
// "features_face-landmarks-1_1.0.0" for today's tracker and feature versions.
std::string reextraction_name(const std::string& tracker_version, const std::string& feature_version);
// The folder of today's re-extraction of the session, whether or not it exists yet.
std::filesystem::path current_reextraction_dir(const std::filesystem::path& session_folder);

// The re-extraction manifests and re-decoding records of a session, oldest first; unreadable
// entries are skipped.
std::vector<Json> reextractions(const std::filesystem::path& session_folder);
std::vector<Json> redecodings(const std::filesystem::path& session_folder);

// Writes a re-decoding record by atomic replacement; returns its path.
std::filesystem::path save_redecoding(const std::filesystem::path& session_folder, const Json& record);

// The samples of one "feature_samples.jsonl", in file order. A torn last line (the writer stopped
// mid-line) is left out; any other line that is not a sample is an error naming the file and line.
std::vector<FeatureSample> read_sample_lines(const std::filesystem::path& file);

// The samples the session stored with its kept video (the session folder and every recording
// segment), by capture time; none without kept samples.
std::vector<FeatureSample> stored_recording_samples(const std::filesystem::path& session_folder);

}  // namespace tavrin
