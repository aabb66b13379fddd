#pragma once

#include "contracts/matrix.hpp"
#include "nn/model.hpp"
#include "vision/face_roi.hpp"

#include <opencv2/core/mat.hpp>

#include <filesystem>

namespace tavrin {

// The attention face mesh: a 192 x 192 crop of the rotated square in, 468 mesh points with
// refined lips and eyes plus 2 x 5 iris points out.
class FaceMeshModel {
public:
    static constexpr int POINT_COUNT = 478;

    explicit FaceMeshModel(const std::filesystem::path& model_file);

    struct Result {
        float presence = 0.0f;  // probability that the crop holds a face
        MatrixXfR landmarks;    // 478 x 3: x, y as fractions of the image size, z in units of its width
    };

    // Runs the model on the square `roi` of an 8-bit RGB image.
    Result run(const cv::Mat& rgb, const RotatedRoi& roi);

    nn::Model& model() { return model_; }

private:
    nn::Model model_;
};

}  // namespace tavrin
