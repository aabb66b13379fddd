// The runtime's outputs on the face models against an independent run of converted copies of the
// same models (pure-JavaScript tensor backend), on fixed inputs kept in data/ (see its README).
// Tolerances are the ones the prototype that produced the fixtures documents, where this runtime
// meets them.
#include "vision/face_detector.hpp"
#include "vision/face_mesh_model.hpp"
#include "vision/mesh_refinement.hpp"

#include "nn/model.hpp"
#include "vision_test_paths.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace tavrin {
namespace {

using testing::data_path;
using testing::model_dir;
using testing::photo_bgr;
using testing::read_floats;

float max_difference(const std::vector<float>& a, const std::vector<float>& b) {
    EXPECT_EQ(a.size(), b.size());
    float worst = 0.0f;
    for (std::size_t k = 0; k < std::min(a.size(), b.size()); ++k) {
        worst = std::max(worst, std::abs(a[k] - b[k]));
    }
    return worst;
}

TEST(ModelReference, DetectorMatchesTheIndependentRun) {
    nn::Model model = nn::Model::load(model_dir() / "face_detection_short_range.tflite");
    const auto input = read_floats(data_path("det_in.f32"));
    ASSERT_EQ(input.size(), model.input(0).values.size());
    model.input(0).values = input;
    model.invoke();
    // Reference layout: per anchor the score logit, then its 16 regressors.
    const auto reference = read_floats(data_path("ref_det.Identity.f32"));
    ASSERT_EQ(reference.size(), 896u * 17);
    const auto& regressors = model.tensor("regressors").values;
    const auto& scores = model.tensor("classificators").values;
    float regressor_error = 0.0f;
    float score_error = 0.0f;
    for (int i = 0; i < 896; ++i) {
        score_error = std::max(score_error, std::abs(scores[i] - reference[i * 17]));
        for (int k = 0; k < 16; ++k) {
            regressor_error = std::max(regressor_error, std::abs(regressors[i * 16 + k] - reference[i * 17 + 1 + k]));
        }
    }
    // Pixels of the 128 x 128 input; the prototype reached 0.0007, this runtime 0.00073.
    EXPECT_LT(regressor_error, 0.001f);
    EXPECT_LT(score_error, 0.0007f);  // logits
}

TEST(ModelReference, AttentionMeshMatchesTheIndependentRun) {
    nn::Model model = nn::Model::load(model_dir() / "face_landmark_with_attention.tflite");
    model.input(0).values = read_floats(data_path("mesh_in.f32"));
    model.invoke();
    auto output = [&](const char* name) { return model.tensor(name).values; };
    // Pixels of the 192 x 192 crop; the refined parts also pass through the three custom operators.
    EXPECT_LT(max_difference(output("output_mesh_identity"), read_floats(data_path("ref_attn.Identity_4.f32"))), 1e-4f);
    EXPECT_LT(max_difference(output("output_lips"), read_floats(data_path("ref_attn.Identity_3.f32"))), 0.05f);
    EXPECT_LT(max_difference(output("output_left_eye"), read_floats(data_path("ref_attn.Identity_1.f32"))), 0.05f);
    EXPECT_LT(max_difference(output("output_right_eye"), read_floats(data_path("ref_attn.Identity_5.f32"))), 0.05f);
    EXPECT_LT(max_difference(output("output_left_iris"), read_floats(data_path("ref_attn.Identity_2.f32"))), 0.05f);
    EXPECT_LT(max_difference(output("output_right_iris"), read_floats(data_path("ref_attn.Identity_6.f32"))), 0.05f);
    // The reference reports the face probability, this model its logit.
    const float presence = 1.0f / (1.0f + std::exp(-output("conv_faceflag")[0]));
    EXPECT_NEAR(presence, read_floats(data_path("ref_attn.Identity.f32")).at(0), 1e-4f);

    // The refinement tables are the model's own landmark subsets, in order.
    std::vector<std::vector<std::int64_t>> subsets;
    for (const nn::Operation& op : model.operations()) {
        if (op.kind == nn::OpKind::Landmarks2TransformMatrix) {
            subsets.push_back(op.custom_options.integers("subset_idxs"));
        }
    }
    ASSERT_EQ(subsets.size(), 3u);
    EXPECT_EQ(subsets[0], std::vector<std::int64_t>(LIPS_REFINEMENT.begin(), LIPS_REFINEMENT.end()));
    EXPECT_EQ(subsets[1], std::vector<std::int64_t>(LEFT_EYE_REFINEMENT.begin(), LEFT_EYE_REFINEMENT.end()));
    EXPECT_EQ(subsets[2], std::vector<std::int64_t>(RIGHT_EYE_REFINEMENT.begin(), RIGHT_EYE_REFINEMENT.end()));
}

// The inputs are the fixture photograph as the prototype prepared it: letterboxed for the
// detector, and cropped for the landmark model through the square its first landmarks gave.
TEST(ModelReference, FixtureInputsAreThePhotographAsTheTrackerPreparesIt) {
    cv::Mat rgb;
    cv::cvtColor(photo_bgr(), rgb, cv::COLOR_BGR2RGB);
    FaceDetector detector(model_dir() / "face_detection_short_range.tflite", 0.55f);
    const auto detections = detector.detect(rgb);
    ASSERT_EQ(detections.size(), 1u);
    EXPECT_EQ(max_difference(detector.model().input(0).values, read_floats(data_path("det_in.f32"))), 0.0f);

    // The two runtimes' first landmarks differ by a fraction of a pixel, and so do their squares;
    // a crop half a pixel off would differ by 0.2 (values run from 0 to 1).
    FaceMeshModel mesh(model_dir() / "face_landmark_with_attention.tflite");
    const auto first = mesh.run(rgb, roi_from_detection(detections[0]));
    mesh.run(rgb, roi_from_landmarks(first.landmarks, rgb.cols, rgb.rows));
    EXPECT_LT(max_difference(mesh.model().input(0).values, read_floats(data_path("mesh_in.f32"))), 0.03f);
}

}  // namespace
}  // namespace tavrin
