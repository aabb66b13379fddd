/*
 * Reads the feature samples of a recording folder back one line at a time. Construction checks the
 * manifest's feature names before opening the sample file, and each `next` call then parses one
 * non-empty line. The stream and line counter only move forward, so a second pass needs a new
 * object.
 */
#include "camera/replay_samples.hpp"

#include "camera/recording_format.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "contracts/feature_layout.hpp"

#include <string>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxManifestBytes = 1 << 20;

void require_installed_schema(const fs::path& directory) {
    // The recorder writes the manifest as the last step of `close`, so its absence marks a
    // recording that did not finish closing.
    const fs::path manifest_path = directory / RECORDING_MANIFEST_FILE;
    if (!fs::is_regular_file(manifest_path)) {
        throw Error("Recording " + directory.string() + " has no manifest; it was not closed cleanly");
    }
    const Json manifest = parse_json(read_file(manifest_path, kMaxManifestBytes));
    // The comparison includes order, because sample values are matched to features by position
    // alone.
    const bool same_names = manifest.is_object() && manifest.contains("feature_names") &&
                            manifest["feature_names"] == Json(FEATURE_NAMES);
    if (!same_names) throw Error("Recorded feature schema differs from installed pipeline");
}

}  // namespace

RecordedSamples::RecordedSamples(const fs::path& directory) : samples_path_(directory / FEATURE_SAMPLES_FILE) {
    require_installed_schema(directory);
    samples_.open(samples_path_);
    if (!samples_) throw Error("Recorded samples " + samples_path_.string() + " could not be opened");
}

std::optional<FeatureSample> RecordedSamples::next() {
    std::string line;
    while (std::getline(samples_, line)) {
        // Blank lines are counted before they are skipped, so the number in an error matches the
        // line in the file.
        ++line_number_;
        if (line.empty()) continue;
        try {
            return sample_from_row(parse_json(line), FEATURE_NAMES.size());
        } catch (const Error& error) {
            throw Error("Line " + std::to_string(line_number_) + " of " + samples_path_.string() +
                        " is not a recorded sample: " + error.what());
        }
    }
    return std::nullopt;
}

RecordedSamples replay_samples(const fs::path& directory) { return RecordedSamples(directory); }

}  // namespace tavrin
