/*
 * Reads face landmarks from a rotated square of an image. The square is resampled to the model's
 * input size, the model runs, and its separate outputs are combined into one point matrix: the
 * full mesh first, then finer lips and eyes over it, then the iris points behind it. The result is
 * turned back into fractions of the whole image. The constructor checks the output sizes that run
 * relies on, and run reports the presence value without judging it, so the caller has to.
 */
#include "vision/face_mesh_model.hpp"

#include "core/error.hpp"
#include "vision/mesh_refinement.hpp"

#include <opencv2/imgproc.hpp>

#include <cmath>

namespace tavrin {

namespace {

constexpr int kMeshInputSize = 192;
constexpr int kIrisPoints = 5;
constexpr int kLidContourPoints = 16;

struct OutputSize {
    const char* name;
    std::size_t values;
};
// Tensor names and value counts that run reads; a new output used there needs its row here to be
// checked at load.
constexpr OutputSize kOutputs[] = {
    {"output_mesh_identity", kFaceMeshPoints * 3},
    {"output_lips", 80 * 2},
    {"output_left_eye", 71 * 2},
    {"output_right_eye", 71 * 2},
    {"output_left_iris", 5 * 2},
    {"output_right_iris", 5 * 2},
    {"conv_faceflag", 1},
};

// Replaces x and y of the listed mesh points with pairs in the same order and leaves their depth
// as the mesh gave it.
template <std::size_t N>
void refine(MatrixXfR& crop_points, const std::vector<float>& xy, const std::array<int, N>& indices) {
    for (std::size_t i = 0; i < N; ++i) {
        crop_points(indices[i], 0) = xy[2 * i];
        crop_points(indices[i], 1) = xy[2 * i + 1];
    }
}

// Iris points take the mean depth of their eye's lid contour; the model gives them no depth.
void place_iris(MatrixXfR& crop_points, const std::vector<float>& xy, int first, const std::array<int, 71>& eye) {
    float depth = 0.0f;
    for (int i = 0; i < kLidContourPoints; ++i) {
        depth += crop_points(eye[i], 2);
    }
    depth /= kLidContourPoints;
    for (int i = 0; i < kIrisPoints; ++i) {
        crop_points(first + i, 0) = xy[2 * i];
        crop_points(first + i, 1) = xy[2 * i + 1];
        crop_points(first + i, 2) = depth;
    }
}

}  // namespace

FaceMeshModel::FaceMeshModel(const std::filesystem::path& model_file) : model_(nn::Model::load(model_file)) {
    bool fits = model_.input_count() == 1 && model_.input(0).shape == std::vector<int>{1, kMeshInputSize, kMeshInputSize, 3};
    for (const OutputSize& output : kOutputs) {
        // A missing tensor surfaces as an Error from the lookup; it is turned into a plain
        // mismatch so that the message names the model file.
        try {
            fits = fits && model_.tensor(output.name).values.size() == output.values;
        } catch (const Error&) {
            fits = false;
        }
    }
    if (!fits) {
        throw Error("Model file " + model_file.string() + " is not the expected face mesh model.");
    }
}

FaceMeshModel::Result FaceMeshModel::run(const cv::Mat& rgb, const RotatedRoi& roi) {
    const float c = std::cos(roi.rotation);
    const float s = std::sin(roi.rotation);
    const float pixel = roi.size / kMeshInputSize;
    // Crop pixel (u, v) samples the image at centre + R((u + 0.5) pixel - size/2, (v + 0.5) pixel - size/2);
    // OpenCV puts pixel centres on integers, hence the half-pixel shifts.
    const double origin_x = roi.centre_x - 0.5 + (0.5 * pixel - roi.size / 2) * (c - s);
    // Example: centre 300, side 384 and no rotation give 2 image pixels per crop pixel and an
    // origin of 300 - 0.5 + (1 - 192) = 108.5, the middle of image pixels 108 and 109.
    const double origin_y = roi.centre_y - 0.5 + (0.5 * pixel - roi.size / 2) * (s + c);
    const cv::Matx23d crop_to_image(pixel * c, -pixel * s, origin_x, pixel * s, pixel * c, origin_y);
    cv::Mat crop;
    // The matrix already leads from crop to image, which WARP_INVERSE_MAP states; without the flag
    // OpenCV would invert it. Where the square overhangs the image, the edge pixels are repeated.
    cv::warpAffine(rgb, crop, crop_to_image, cv::Size(kMeshInputSize, kMeshInputSize),
                   cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_REPLICATE);
    // Wraps the model's input buffer, so the conversion fills it in place. This model takes values
    // from 0 to 1.
    cv::Mat input(kMeshInputSize, kMeshInputSize, CV_32FC3, model_.input(0).values.data());
    crop.convertTo(input, CV_32FC3, 1.0 / 255.0);
    model_.invoke();

    Result result;
    const float flag = model_.tensor("conv_faceflag").values[0];
    result.presence = 1.0f / (1.0f + std::exp(-flag));

    // The matrix starts uninitialised. The mesh fills rows 0 to 467 and the two iris calls rows
    // 468 to 477; the mesh must come first because place_iris averages its depths.
    MatrixXfR points(POINT_COUNT, 3);
    points.topRows(kFaceMeshPoints) =
        Eigen::Map<const MatrixXfR>(model_.tensor("output_mesh_identity").values.data(), kFaceMeshPoints, 3);
    refine(points, model_.tensor("output_lips").values, LIPS_REFINEMENT);
    refine(points, model_.tensor("output_left_eye").values, LEFT_EYE_REFINEMENT);
    refine(points, model_.tensor("output_right_eye").values, RIGHT_EYE_REFINEMENT);
    place_iris(points, model_.tensor("output_left_iris").values, kFaceMeshPoints, LEFT_EYE_REFINEMENT);
    place_iris(points, model_.tensor("output_right_iris").values, kFaceMeshPoints + kIrisPoints, RIGHT_EYE_REFINEMENT);

    // Crop pixels back to the image: rotate about the square's centre, then as fractions of the image.
    const float width = static_cast<float>(rgb.cols);
    const float height = static_cast<float>(rgb.rows);
    // Position within the crop, from -0.5 to 0.5 about its centre. With centre 300 and side 384
    // unrotated, crop x 144 gives 0.25, then 300 + 96 = 396 image pixels.
    const Eigen::ArrayXf local_x = points.col(0).array() / kMeshInputSize - 0.5f;
    const Eigen::ArrayXf local_y = points.col(1).array() / kMeshInputSize - 0.5f;
    result.landmarks.resize(POINT_COUNT, 3);
    result.landmarks.col(0) = ((roi.centre_x + roi.size * (c * local_x - s * local_y)) / width).matrix();
    result.landmarks.col(1) = ((roi.centre_y + roi.size * (s * local_x + c * local_y)) / height).matrix();
    // Depth goes from crop pixels to image pixels and is divided by the width, like x, so both
    // share one scale.
    result.landmarks.col(2) = points.col(2) * (roi.size / kMeshInputSize / width);
    return result;
}

}  // namespace tavrin
