/*
 * Runs the face tracker on a portrait, on altered copies of it and on images without a face, and
 * once passes its landmarks on to the feature extractor. The tests of the fixture class share one
 * tracker in still image mode; video tests build their own, since such a tracker carries faces
 * from frame to frame. Landmarks arrive as fractions of the image size, which pixel() turns into
 * pixels. Frames from moved() have a known motion, so the tracked position can be compared with
 * the true one.
 */
#include "vision/face_tracker.hpp"
#include "vision/feature_extractor.hpp"
#include "vision/mesh_refinement.hpp"

#include "core/error.hpp"
#include "core/files.hpp"
#include "vision_test_paths.hpp"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>

namespace tavrin {
namespace {

using testing::model_dir;
using testing::photo_bgr;

cv::Point2f pixel(const MatrixXfR& lm, int index, const cv::Mat& image) {
    return {lm(index, 0) * image.cols, lm(index, 1) * image.rows};
}

float box_area(const MatrixXfR& lm) {
    // The area is in fractions of the image's width and height, so it only ranks faces of the same
    // image.
    return (lm.col(0).maxCoeff() - lm.col(0).minCoeff()) * (lm.col(1).maxCoeff() - lm.col(1).minCoeff());
}

cv::Mat moved(const cv::Mat& image, double degrees, double dx, double dy) {
    cv::Mat transform = cv::getRotationMatrix2D(cv::Point2f(230, 120), degrees, 1.0);
    // The third column holds the translation, so the shift comes after the turn about (230, 120),
    // a point near the middle of the face. A positive angle turns counter-clockwise.
    transform.at<double>(0, 2) += dx;
    transform.at<double>(1, 2) += dy;
    cv::Mat out;
    cv::warpAffine(image, out, transform, image.size(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    return out;
}

class FaceTrackerTest : public ::testing::Test {
protected:
    // Runs once for the whole suite, so its tests share a single construction of the tracker;
    // TearDownTestSuite() deletes it.
    static void SetUpTestSuite() {
        still_ = new FaceTracker(true);
    }
    static void TearDownTestSuite() {
        delete still_;
        still_ = nullptr;
    }
    static FaceTracker* still_;
};
FaceTracker* FaceTrackerTest::still_ = nullptr;

TEST_F(FaceTrackerTest, PhotographGivesOneFaceWithIrisesInsideTheirLids) {
    const cv::Mat photo = photo_bgr();
    const auto faces = still_->detect(photo);
    ASSERT_EQ(faces.size(), 1u);
    const MatrixXfR& lm = faces[0];
    ASSERT_EQ(lm.rows(), 478);
    ASSERT_EQ(lm.cols(), 3);
    // The face of this portrait lies within x 160..310, y 30..200 pixels (measured by hand).
    EXPECT_GT(lm.col(0).minCoeff() * 512, 160);
    EXPECT_LT(lm.col(0).maxCoeff() * 512, 310);
    EXPECT_GT(lm.col(1).minCoeff() * 512, 30);
    EXPECT_LT(lm.col(1).maxCoeff() * 512, 200);
    for (auto [centre, eye] : {std::pair{468, LEFT_EYE_REFINEMENT}, std::pair{473, RIGHT_EYE_REFINEMENT}}) {
        std::vector<cv::Point2f> lids;  // lower lid corner to corner, then the upper lid back
        // Entries 0 to 8 and 9 to 15 are walked in opposite directions, so the 16 points go once
        // round the eye. Walking both forwards would make the outline cross itself and spoil the
        // inside test.
        for (int i = 0; i < 9; ++i) lids.push_back(pixel(lm, eye[i], photo));
        for (int i = 15; i >= 9; --i) lids.push_back(pixel(lm, eye[i], photo));
        // Without distances the test gives 1 inside, 0 on the outline and -1 outside, so an iris
        // centre on the lid line fails.
        EXPECT_GT(cv::pointPolygonTest(lids, pixel(lm, centre, photo), false), 0) << "iris " << centre;
    }
    // Points 33/133 and iris 468 belong to the eye on the image's left; the nose tip is nearest.
    EXPECT_LT(pixel(lm, 468, photo).x, pixel(lm, 473, photo).x);
    EXPECT_LT(pixel(lm, 133, photo).x, pixel(lm, 362, photo).x);
    EXPECT_LT(lm(1, 2), lm(33, 2));
    EXPECT_LT(pixel(lm, 13, photo).y, pixel(lm, 14, photo).y);
}

TEST_F(FaceTrackerTest, BlankAndNoiseImagesGiveNoFace) {
    const cv::Mat blank(480, 640, CV_8UC3, cv::Scalar::all(128));
    cv::Mat noise(480, 640, CV_8UC3);
    cv::randu(noise, 0, 255);
    EXPECT_TRUE(still_->detect(blank).empty());
    EXPECT_TRUE(still_->detect(noise).empty());
    EXPECT_TRUE(still_->detect(cv::Mat(1, 1, CV_8UC3, cv::Scalar::all(0))).empty());
    EXPECT_TRUE(still_->detect(cv::Mat(3, 900, CV_8UC3, cv::Scalar::all(255))).empty());
}

TEST_F(FaceTrackerTest, TwoCopiesSideBySideGiveTwoFacesLargerFirst) {
    const cv::Mat head = photo_bgr()(cv::Rect(90, 0, 300, 300));
    cv::Mat smaller;
    // The copy shrinks to 225 pixels, so the pair is 525 wide and x = 300 divides the faces. The
    // 75 rows under the small copy stay black.
    cv::resize(head, smaller, cv::Size(), 0.75, 0.75, cv::INTER_AREA);
    cv::Mat pair(300, 300 + smaller.cols, CV_8UC3, cv::Scalar::all(0));
    head.copyTo(pair(cv::Rect(0, 0, 300, 300)));
    smaller.copyTo(pair(cv::Rect(300, 0, smaller.cols, smaller.rows)));
    const auto faces = still_->detect(pair);
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_GT(box_area(faces[0]), box_area(faces[1]));
    EXPECT_LT(faces[0](1, 0) * pair.cols, 300);  // the larger face is the left copy
    EXPECT_GT(faces[1](1, 0) * pair.cols, 300);

    // Video mode follows both faces without looking for more.
    FaceTracker video;
    for (int frame = 0; frame < 4; ++frame) {
        const auto tracked = video.detect(pair);
        ASSERT_EQ(tracked.size(), 2u) << "frame " << frame;
        EXPECT_GT(box_area(tracked[0]), box_area(tracked[1]));
    }
    EXPECT_EQ(video.detector_runs(), 1);
}

TEST_F(FaceTrackerTest, NonColourImagesAreRefused) {
    const cv::Mat gray(100, 100, CV_8UC1, cv::Scalar(0));
    const cv::Mat bgra(100, 100, CV_8UC4, cv::Scalar::all(0));
    for (const cv::Mat& image : {gray, bgra, cv::Mat()}) {
        try {
            still_->detect(image);
            FAIL() << "expected an error";
        } catch (const Error& error) {
            EXPECT_STREQ(error.what(), "FaceTracker requires a BGR color image");
        }
    }
}

TEST(FaceTrackerVideo, TracksAMovingFaceWithOneDetectionAndDropsItWhenItLeaves) {
    FaceTracker tracker;
    const cv::Mat photo = photo_bgr();
    const auto first = tracker.detect(photo);
    ASSERT_EQ(first.size(), 1u);
    for (int f = 1; f <= 12; ++f) {
        // Each frame is made from the photograph itself, so resampling blur does not add up. The
        // step per frame is 1 degree, 3 px across and 2 px down, reaching 12 degrees, 36 px and 24
        // px.
        const cv::Mat frame = moved(photo, f, 3 * f, 2 * f);
        const auto faces = tracker.detect(frame);
        ASSERT_EQ(faces.size(), 1u) << "lost at frame " << f;
        // The nose tip follows the image's own motion.
        cv::Mat transform = cv::getRotationMatrix2D(cv::Point2f(230, 120), f, 1.0);
        const cv::Point2f nose = pixel(first[0], 1, photo);
        // This repeats the transform of moved() for a single point, with the shift added last; the
        // two must change together.
        const double x = transform.at<double>(0, 0) * nose.x + transform.at<double>(0, 1) * nose.y +
                         transform.at<double>(0, 2) + 3 * f;
        const double y = transform.at<double>(1, 0) * nose.x + transform.at<double>(1, 1) * nose.y +
                         transform.at<double>(1, 2) + 2 * f;
        EXPECT_LT(std::hypot(faces[0](1, 0) * 512 - x, faces[0](1, 1) * 512 - y), 6.0) << "frame " << f;
    }
    EXPECT_EQ(tracker.detector_runs(), 1);  // 12 frames, fewer than the look-for-newcomers interval
    const cv::Mat blank(photo.size(), CV_8UC3, cv::Scalar::all(128));
    EXPECT_TRUE(tracker.detect(blank).empty());
}

TEST(FaceTrackerVideo, TenFramesThroughTrackerAndExtractorGiveStableFeatureCounts) {
    FaceTracker tracker;
    FeatureExtractor extractor;
    const cv::Mat photo = photo_bgr();
    std::vector<long> finite_counts;
    for (int f = 0; f < 10; ++f) {
        // The picture shifts by 0, 1 and 2 px in turn, while the timestamps advance by a thirtieth
        // of a second.
        const cv::Mat frame = moved(photo, 0, f % 3, 0);
        const auto faces = tracker.detect(frame);
        const FeatureSample sample =
            extractor.process(frame, 1'000'000'000 + f * 33'333'333LL, faces);
        ASSERT_EQ(sample.values.size(), 189u);
        ASSERT_TRUE(sample.landmarks.has_value());
        EXPECT_GT(sample.quality, 0.0) << ::testing::PrintToString(sample.flags);
        // A missing channel holds a value that is not finite, so this counts the channels that
        // were measured.
        finite_counts.push_back(
            std::count_if(sample.values.begin(), sample.values.end(), [](float v) { return std::isfinite(v); }));
    }
    // From the third frame on every channel that needs history has it; only the blink interval
    // (no two blinks seen) may stay missing.
    for (std::size_t f = 2; f < finite_counts.size(); ++f) {
        EXPECT_EQ(finite_counts[f], finite_counts[2]) << "frame " << f;
    }
    EXPECT_GE(finite_counts[2], 188);
    EXPECT_LT(finite_counts[0], finite_counts[2]);
}

TEST(FaceTrackerModels, MissingTruncatedOrGarbledModelFilesAreNamed) {
    // The process id keeps test processes that run at the same time out of each other's files.
    const auto dir = std::filesystem::temp_directory_path() / ("vision_models_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    FaceTrackerOptions options;
    options.model_dir = dir;
    const auto detector = dir / "face_detection_short_range.tflite";
    const auto mesh = dir / "face_landmark_with_attention.tflite";
    auto error_of = [&] {
        try {
            FaceTracker tracker(options);
        } catch (const Error& error) {
            return std::string(error.what());
        }
        // An empty string means the constructor succeeded, which none of the checks on this result
        // accepts.
        return std::string();
    };
    EXPECT_EQ(error_of(), "Model file " + detector.string() + " cannot be opened.");

    // With the detector file in place, the constructor gets as far as the mesh file, and the error
    // must name that one.
    std::filesystem::copy_file(model_dir() / detector.filename(), detector);
    const std::string mesh_bytes = read_file(model_dir() / mesh.filename());
    write_file_atomic(mesh, mesh_bytes.substr(0, mesh_bytes.size() / 3));
    const std::string truncated = error_of();
    EXPECT_EQ(truncated.rfind("Model file " + mesh.string() + " is not usable: ", 0), 0u) << truncated;

    std::string garbled = mesh_bytes;
    // Every seventh byte from 8 to 596 is changed. The first eight, which hold the root offset and
    // the identifier of a FlatBuffer, stay intact, so the file still begins like a model.
    for (std::size_t k = 8; k < 600; k += 7) {
        garbled[k] = static_cast<char>(garbled[k] ^ 0x5a);
    }
    write_file_atomic(mesh, garbled);
    const std::string scrambled = error_of();
    EXPECT_NE(scrambled.find(mesh.string()), std::string::npos) << scrambled;

    // With the whole file back, construction must succeed. A second close() must do no harm, and
    // detect() on a closed tracker must throw an Error.
    write_file_atomic(mesh, mesh_bytes);
    FaceTracker tracker(options);
    tracker.close();
    tracker.close();
    EXPECT_THROW(tracker.detect(photo_bgr()), Error);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tavrin
