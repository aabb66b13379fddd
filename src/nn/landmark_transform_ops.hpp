#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace tavrin::nn {

// The face mesh model's three custom operators (version 2). Matrices are 4 x 4, row-major,
// mapping crop pixels to source pixels.

struct LandmarkCropSettings {
    std::vector<int> subset;      // landmarks whose rotated bounding box defines the crop
    int left_rotation_index = 0;  // the pair of landmarks that sets the crop's rotation
    int right_rotation_index = 0;
    float target_rotation_radians = 0.0f;
    float output_width = 1.0f;
    float output_height = 1.0f;
    float scale_x = 1.0f;
    float scale_y = 1.0f;
};

// Crop of a landmark subset, rotated so the rotation pair lies at the target angle.
std::array<float, 16> landmarks_to_transform_matrix(const float* landmarks_xyz,
                                                    const LandmarkCropSettings& settings);

// Samples an NHWC image through the matrix with bilinear weights; outside samples are 0.
void transform_tensor_bilinear(const float* input, int in_h, int in_w, int channels, const float* matrix,
                               float* output, int out_h, int out_w);

// Maps the x, y of `count` points of `dims` (2 or 3) values through the matrix; z is kept.
void transform_landmarks(const float* input, std::size_t count, int dims, const float* matrix, float* output);

}  // namespace tavrin::nn
