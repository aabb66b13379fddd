#pragma once

#include <opencv2/core/mat.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace tavrin::testing {

// Setup always places the model files and the photograph, so tests that need them fail, not skip,
// when they are missing.
inline std::filesystem::path model_dir() {
    return std::filesystem::path(TAVRIN_SOURCE_ROOT) / "assets/models";
}

inline std::filesystem::path photo_path() {
    return std::filesystem::path(TAVRIN_SOURCE_ROOT) / "assets/face_fixture.png";
}

inline std::filesystem::path data_path(const std::string& name) {
    return std::filesystem::path(TAVRIN_TEST_DATA_DIR) / name;
}

// The photograph as 8-bit BGR (512 x 512).
cv::Mat photo_bgr();

// A raw little-endian float32 file.
std::vector<float> read_floats(const std::filesystem::path& path);

}  // namespace tavrin::testing
