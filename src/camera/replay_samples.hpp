#pragma once

#include "contracts/feature_sample.hpp"

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <optional>

namespace tavrin {

// The samples of one recording folder, read lazily in file order; the video is never decoded.
class RecordedSamples {
public:
    // Reads "recording.json" and refuses a recording whose feature list differs from the installed
    // one ("Recorded feature schema differs from installed pipeline") before any sample is read.
    explicit RecordedSamples(const std::filesystem::path& directory);

    // The next sample, or nothing at the end. Throws tavrin::Error naming the file and line of a
    // row that is not a sample.
    std::optional<FeatureSample> next();

private:
    std::filesystem::path samples_path_;
    std::ifstream samples_;
    std::size_t line_number_ = 0;
};

RecordedSamples replay_samples(const std::filesystem::path& directory);

}  // namespace tavrin
