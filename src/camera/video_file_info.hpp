#pragma once

#include "core/json.hpp"

#include <filesystem>

namespace tavrin {

// What a session run on a video file records about its source: "source" "video_file", the file's
// name, size in bytes, SHA-256, frame count, rate and frame size. Throws tavrin::Error with one
// sentence for a file that is missing, is not a video that can be read, or has no frames.
Json video_file_information(const std::filesystem::path& file);

}  // namespace tavrin
