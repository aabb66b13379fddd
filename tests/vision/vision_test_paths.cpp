/*
 * Loads the test photograph and raw float files for the vision tests.
 */
#include "vision_test_paths.hpp"

#include "core/files.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cstring>

namespace tavrin::testing {

cv::Mat photo_bgr() {
    cv::Mat bgr = cv::imread(photo_path().string(), cv::IMREAD_COLOR);
    // `EXPECT` does not stop the test, so the caller still receives the empty image.
    EXPECT_FALSE(bgr.empty()) << "missing " << photo_path() << ": run scripts/setup";
    return bgr;
}

std::vector<float> read_floats(const std::filesystem::path& path) {
    const std::string bytes = read_file(path);
    // Whole floats only: 10 bytes give two values.
    std::vector<float> values(bytes.size() / sizeof(float));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(float));
    return values;
}

}  // namespace tavrin::testing
