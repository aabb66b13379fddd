/*
 * Computes the crop around a set of landmarks and carries pixels and points through it.
 * landmarks_to_transform_matrix builds a matrix that maps crop pixels to source pixels;
 * transform_tensor_bilinear uses it to fill the crop by looking up a source position for each
 * output pixel, and transform_landmarks uses it to move points from crop to source coordinates.
 * The functions keep no state, and they trust the caller for buffer sizes and landmark indices.
 */
#include "nn/landmark_transform_ops.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavrin::nn {

std::array<float, 16> landmarks_to_transform_matrix(const float* lm, const LandmarkCropSettings& s) {
    // Landmarks are packed x, y, z triples, so landmark 5 starts at element 15.
    const float* left = lm + 3 * static_cast<std::size_t>(s.left_rotation_index);
    const float* right = lm + 3 * static_cast<std::size_t>(s.right_rotation_index);
    // The turn that brings the left-to-right line to the target angle. For left (100, 50), right
    // (100, 150) and target 0 the line stands at 90 degrees, so the rotation is -90 degrees and
    // both points end at y = -100, level with each other.
    const float rotation = s.target_rotation_radians - std::atan2(right[1] - left[1], right[0] - left[0]);
    const float c = std::cos(rotation);
    const float sn = std::sin(rotation);
    // Starting from the opposite extremes lets the first landmark set all four bounds.
    float x_min = std::numeric_limits<float>::max();
    float y_min = x_min;
    float x_max = -x_min;
    float y_max = -x_min;
    for (int index : s.subset) {
        const float x = lm[3 * static_cast<std::size_t>(index)];
        const float y = lm[3 * static_cast<std::size_t>(index) + 1];
        // The box is measured in the rotated frame, where its sides are parallel to the axes, so
        // it fits the turned face closely.
        const float rx = c * x - sn * y;
        const float ry = sn * x + c * y;
        x_min = std::min(x_min, rx);
        x_max = std::max(x_max, rx);
        y_min = std::min(y_min, ry);
        y_max = std::max(y_max, ry);
    }
    // Centre of the rotated box, rotated back into the source frame.
    const float mid_x = (x_min + x_max) / 2;
    const float mid_y = (y_min + y_max) / 2;
    const float back_c = std::cos(-rotation);
    const float back_s = std::sin(-rotation);
    const float centre_x = back_c * mid_x - back_s * mid_y;
    const float centre_y = back_s * mid_x + back_c * mid_y;
    // Source pixels per crop pixel: a box 100 wide, enlarged by 1.5 for an output 50 wide, gives
    // 3.
    const float sx = s.scale_x * (x_max - x_min) / s.output_width;
    const float sy = s.scale_y * (y_max - y_min) / s.output_height;
    // Scaling comes first and the rotation back into the source second, so each column of the
    // rotation carries the scale of its own crop axis.
    const float m00 = back_c * sx;
    const float m01 = -back_s * sy;
    const float m10 = back_s * sx;
    const float m11 = back_c * sy;
    // Chosen so that the crop's middle lands on the box centre. Without rotation, with centre 200,
    // scale 3 and output width 50, tx is 200 - 75 = 125, so crop x from 0 to 50 covers source x
    // from 125 to 275.
    const float tx = centre_x - m00 * s.output_width / 2 - m01 * s.output_height / 2;
    const float ty = centre_y - m10 * s.output_width / 2 - m11 * s.output_height / 2;
    return {m00, m01, 0, tx, m10, m11, 0, ty, 0, 0, 1, 0, 0, 0, 0, 1};
}

void transform_tensor_bilinear(const float* input, int in_h, int in_w, int channels, const float* m,
                               float* output, int out_h, int out_w) {
    // Only the x, y and translation entries of the 4 x 4 matrix are used, because the image has no
    // depth.
    const float x0 = m[0];
    const float x1 = m[1];
    const float y0 = m[4];
    const float y1 = m[5];
    // Version 2 samples at pixel centres.
    const float x3 = m[3] + x0 * 0.5f + x1 * 0.5f - 0.5f;
    // The half-pixel terms move to the output pixel's centre before the mapping and back to an
    // index after it. They cancel for the identity; for a pure scale of 2 they leave 0.5, so
    // output pixel 0 samples midway between input pixels 0 and 1.
    const float y3 = m[7] + y0 * 0.5f + y1 * 0.5f - 0.5f;
    auto pixel = [&](int y, int x) -> const float* {
        return (y < 0 || x < 0 || y >= in_h || x >= in_w)
                   ? nullptr
                   : input + (static_cast<std::size_t>(y) * in_w + x) * channels;
    };
    for (int oy = 0; oy < out_h; ++oy) {
        for (int ox = 0; ox < out_w; ++ox) {
            const float tx = x0 * ox + x1 * oy + x3;
            const float ty = y0 * ox + y1 * oy + y3;
            float* out = output + (static_cast<std::size_t>(oy) * out_w + ox) * channels;
            // The negated form also sends NaN coordinates here, before they could be converted to
            // an integer. With in_w 192, position 191.0 is still sampled and 191.2 gives zeros.
            if (!(tx >= 0 && tx <= in_w - 1 && ty >= 0 && ty <= in_h - 1)) {
                std::fill(out, out + channels, 0.0f);
                continue;
            }
            const int fx = static_cast<int>(std::floor(tx));
            const int fy = static_cast<int>(std::floor(ty));
            const float rx = tx - fx;
            const float ry = ty - fy;
            const float* q11 = pixel(fy, fx);
            // On the last column or row the next neighbour lies outside and is null. The fraction
            // is then 0, so the zero used in its place has no weight.
            const float* q21 = pixel(fy, fx + 1);
            const float* q12 = pixel(fy + 1, fx);
            const float* q22 = pixel(fy + 1, fx + 1);
            for (int k = 0; k < channels; ++k) {
                const float v11 = q11 ? q11[k] : 0.0f;
                const float v21 = q21 ? q21[k] : 0.0f;
                const float v12 = q12 ? q12[k] : 0.0f;
                const float v22 = q22 ? q22[k] : 0.0f;
                // Blends along x in both rows, then along y between the rows: 10 and 20 at rx 0.25
                // give 12.5, and with 30 from the lower row at ry 0.5 the result is 21.25.
                const float upper = (1 - rx) * v11 + rx * v21;
                const float lower = (1 - rx) * v12 + rx * v22;
                out[k] = ry * lower + (1 - ry) * upper;
            }
        }
    }
}

void transform_landmarks(const float* input, std::size_t count, int dims, const float* m, float* output) {
    for (std::size_t i = 0; i < count; ++i) {
        const float* in = input + i * dims;
        float* out = output + i * dims;
        // Both coordinates are copied before anything is written, since the second output still
        // needs the old x when input and output are the same array.
        const float x = in[0];
        const float y = in[1];
        out[0] = m[0] * x + m[1] * y + m[3];
        out[1] = m[4] * x + m[5] * y + m[7];
        if (dims == 3) {
            out[2] = in[2];
        }
    }
}

}  // namespace tavrin::nn
