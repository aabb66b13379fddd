#pragma once

#include "nn/model.hpp"
#include "vision/face_roi.hpp"

#include <opencv2/core/mat.hpp>

#include <array>
#include <filesystem>
#include <vector>

namespace tavrin {

// The short-range face detector: the whole image letterboxed to 128 x 128, 896 fixed anchors,
// weighted suppression of overlapping boxes.
class FaceDetector {
public:
    FaceDetector(const std::filesystem::path& model_file, float min_score);

    // Faces in an 8-bit RGB image, best score first, in pixels of that image.
    std::vector<FaceDetection> detect(const cv::Mat& rgb);

    nn::Model& model() { return model_; }

private:
    nn::Model model_;
    float min_score_;
    std::vector<std::array<float, 2>> anchors_;
};

}  // namespace tavrin
