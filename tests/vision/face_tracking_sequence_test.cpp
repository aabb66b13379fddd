// The tracker over synthetic frames made from the fixture photograph: a still face reads as
// still, a moving one is followed frame by frame, a drawing that takes a face's place is let go,
// and a small face is found as precisely as a large one.
#include "vision/face_tracker.hpp"
#include "vision/feature_extractor.hpp"
#include "contracts/feature_layout.hpp"

#include "photo_frames.hpp"
#include "synthetic_face.hpp"
#include "vision_test_paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavrin {
namespace {

using testing::frame_ns;
using testing::move_landmarks;
using testing::photo_bgr;
using testing::photo_frame;
using testing::draw_disc;
using testing::draw_smiley;
using testing::PhotoPose;
using testing::point_distances;

constexpr int kFrames = 12;

float channel(const FeatureSample& sample, const std::string& name) {
    const auto found = std::find(FEATURE_NAMES.begin(), FEATURE_NAMES.end(), name);
    return sample.values.at(static_cast<std::size_t>(found - FEATURE_NAMES.begin()));
}

std::string describe(const PhotoPose& pose) {
    return "scale " + std::to_string(pose.scale) + ", " + std::to_string(pose.degrees) + " degrees";
}

// Start poses: upright, smaller and turned, larger and turned the other way.
const PhotoPose kStartPoses[] = {{1.0, 0.0}, {0.8, 10.0, 300.0, 240.0}, {1.2, -20.0, 340.0, 230.0}};

TEST(StillFace, OneFrameRepeatedGivesNoMotionFromTheThirdFrameOn) {
    const cv::Mat photo = photo_bgr();
    for (const PhotoPose& pose : kStartPoses) {
        SCOPED_TRACE(describe(pose));
        const cv::Mat frame = photo_frame(photo, pose);
        FaceTracker tracker;
        FeatureExtractor extractor;
        std::vector<MatrixXfR> landmarks;
        std::vector<FeatureSample> samples;
        for (int f = 0; f < kFrames; ++f) {
            const auto faces = tracker.detect(frame);
            ASSERT_EQ(faces.size(), 1u) << "frame " << f;
            landmarks.push_back(faces[0]);
            samples.push_back(extractor.process(frame, frame_ns(f), faces));
        }
        for (int f = 2; f < kFrames; ++f) {
            EXPECT_LE(point_distances(landmarks[f], landmarks[f - 1], pose.width, pose.height).max, 0.02)
                << "frame " << f;
            // Face widths or eye widths per second: a real 1 px movement per frame reads about 0.3.
            for (const char* name : {"nose_speed", "chin_speed", "gaze_velocity", "flow_face_magnitude",
                                     "flow_mouth_p90"}) {
                EXPECT_LE(channel(samples[f], name), 0.01) << name << " at frame " << f;
            }
        }
    }
}

// The turn (degrees, counter-clockwise on screen) and the shift of the face centre (pixels) of
// the least-squares similarity that takes one landmark set onto another.
struct Motion {
    double degrees = 0.0;
    cv::Point2d centre_shift;
};

Motion fitted_motion(const MatrixXfR& from, const MatrixXfR& to, const PhotoPose& from_pose, const PhotoPose& to_pose) {
    Eigen::Matrix2Xd source(2, from.rows());
    Eigen::Matrix2Xd target(2, to.rows());
    for (Eigen::Index i = 0; i < from.rows(); ++i) {
        source.col(i) << from(i, 0) * from_pose.width, from(i, 1) * from_pose.height;
        target.col(i) << to(i, 0) * to_pose.width, to(i, 1) * to_pose.height;
    }
    const Eigen::Vector2d source_mean = source.rowwise().mean();
    const Eigen::Vector2d target_mean = target.rowwise().mean();
    const Eigen::Matrix2Xd p = source.colwise() - source_mean;
    const Eigen::Matrix2Xd q = target.colwise() - target_mean;
    // As complex numbers: q = (a + ib) p, solved by least squares.
    const double a = (p.row(0).dot(q.row(0)) + p.row(1).dot(q.row(1))) / p.squaredNorm();
    const double b = (p.row(0).dot(q.row(1)) - p.row(1).dot(q.row(0))) / p.squaredNorm();
    const Eigen::Vector2d centre(from_pose.face_x, from_pose.face_y);
    const Eigen::Vector2d offset = centre - source_mean;
    const Eigen::Vector2d moved = target_mean + Eigen::Vector2d(a * offset.x() - b * offset.y(), b * offset.x() + a * offset.y());
    return {-std::atan2(b, a) * 180 / std::numbers::pi, cv::Point2d(moved.x() - centre.x(), moved.y() - centre.y())};
}

using PoseAt = PhotoPose (*)(const PhotoPose& start, int frame);

// Runs the tracker over frames posed by `pose_at` and returns, per frame after the first, how its
// landmarks moved from the first frame's against how the picture moved.
struct FollowError {
    double turn_degrees = 0.0;
    double shift_px = 0.0;
};

std::vector<FollowError> follow(const PhotoPose& start, PoseAt pose_at) {
    const cv::Mat photo = photo_bgr();
    FaceTracker tracker;
    std::vector<FollowError> errors;
    MatrixXfR first;
    for (int f = 0; f < kFrames; ++f) {
        const PhotoPose pose = pose_at(start, f);
        const auto faces = tracker.detect(photo_frame(photo, pose));
        EXPECT_EQ(faces.size(), 1u) << "lost at frame " << f;
        if (faces.size() != 1) {
            return errors;
        }
        if (f == 0) {
            first = faces[0];
            continue;
        }
        const Motion motion = fitted_motion(first, faces[0], start, pose);
        const cv::Point2d true_shift(pose.face_x - start.face_x, pose.face_y - start.face_y);
        errors.push_back({motion.degrees - (pose.degrees - start.degrees), cv::norm(motion.centre_shift - true_shift)});
    }
    return errors;
}

// A lag of one frame would leave the landmarks a whole step (5 px, 1 degree) behind the picture;
// the model's own wobble between crops stays within half a pixel and half a degree.
TEST(MovingFace, TranslatingFivePixelsAFrameIsFollowedWithoutLag) {
    for (const PhotoPose& start : kStartPoses) {
        SCOPED_TRACE(describe(start));
        const auto errors = follow(start, [](const PhotoPose& first, int f) {
            PhotoPose pose = first;
            pose.face_x += 5.0 * f;
            return pose;
        });
        for (std::size_t f = 0; f < errors.size(); ++f) {
            EXPECT_LT(errors[f].shift_px, 2.5) << "frame " << f + 1;
        }
    }
}

TEST(MovingFace, TurningOneDegreeAFrameIsFollowedWithoutLag) {
    for (const PhotoPose& start : kStartPoses) {
        SCOPED_TRACE(describe(start));
        const auto errors = follow(start, [](const PhotoPose& first, int f) {
            PhotoPose pose = first;
            pose.degrees += f;
            return pose;
        });
        for (std::size_t f = 0; f < errors.size(); ++f) {
            EXPECT_LT(std::abs(errors[f].turn_degrees), 0.75) << "frame " << f + 1;
        }
    }
}

// The detector checks every track this often (frames).
constexpr int kDetectorPeriod = 15;

TEST(TrackedNonFace, DrawingInPlaceOfTheFaceIsLetGoWithinOneDetectorPeriod) {
    const PhotoPose pose;
    const cv::Mat face = photo_frame(photo_bgr(), pose);
    const cv::Point face_centre(static_cast<int>(pose.face_x), static_cast<int>(pose.face_y) + 8);
    for (auto draw : {draw_smiley, draw_disc}) {
        cv::Mat drawing = face.clone();
        draw(drawing, face_centre, 70);
        FaceTracker tracker;
        for (int f = 0; f < 5; ++f) {
            ASSERT_EQ(tracker.detect(face).size(), 1u);
        }
        int frames_held = 0;
        while (frames_held <= kDetectorPeriod && tracker.detect(drawing).size() == 1) {
            ++frames_held;
        }
        EXPECT_GT(frames_held, 0);  // the landmark model alone does take it for a face
        EXPECT_LE(frames_held, kDetectorPeriod);
        EXPECT_TRUE(tracker.detect(drawing).empty());
    }
}

TEST(TrackedNonFace, RealFaceIsKeptThroughTheSameChecks) {
    const cv::Mat photo = photo_bgr();
    for (const PhotoPose& start : kStartPoses) {
        SCOPED_TRACE(describe(start));
        FaceTracker tracker;
        for (int f = 0; f < 2 * kDetectorPeriod + 1; ++f) {
            PhotoPose pose = start;
            pose.face_x += 2.0 * (f % 5);
            pose.degrees += 0.5 * (f % 7);
            ASSERT_EQ(tracker.detect(photo_frame(photo, pose)).size(), 1u) << "lost at frame " << f;
        }
        EXPECT_EQ(tracker.detector_runs(), 3);  // the first detection and two checks
    }
}

// Landmarks of the photograph seen large, after the crop has settled: the reference for the
// same face seen small.
MatrixXfR settled_large_face(const PhotoPose& large) {
    FaceTracker tracker;
    const cv::Mat frame = photo_frame(photo_bgr(), large);
    MatrixXfR landmarks;
    for (int f = 0; f < 4; ++f) {
        landmarks = tracker.detect(frame).at(0);
    }
    return landmarks;
}

// Faces 48 px between the outer eye corners at places where the detector's crop is turned by 25
// to 30 degrees and its first landmarks are off by 0.04 to 0.06 (median) and 0.12 to 0.23
// (worst) of that distance.
TEST(SmallFace, NewFaceIsReadAgainThroughItsOwnCropInStillAndVideoMode) {
    const PhotoPose large{2.5, 0.0, 320.0, 240.0};
    const MatrixXfR large_face = settled_large_face(large);
    const cv::Mat photo = photo_bgr();
    for (const auto& [x, y] : {std::pair{185.0, 125.0}, std::pair{195.0, 125.0}, std::pair{170.0, 120.0}}) {
        const PhotoPose small{0.79, 0.0, x, y};
        SCOPED_TRACE(describe(small) + " at " + std::to_string(x) + ", " + std::to_string(y));
        const cv::Mat frame = photo_frame(photo, small);
        const MatrixXfR expected = move_landmarks(large_face, large, small);
        const double eye_corners_px = std::hypot((expected(263, 0) - expected(33, 0)) * small.width,
                                                 (expected(263, 1) - expected(33, 1)) * small.height);
        ASSERT_NEAR(eye_corners_px, 48.0, 1.0);
        for (bool still_image_mode : {true, false}) {
            FaceTracker tracker(still_image_mode);
            const auto faces = tracker.detect(frame);
            ASSERT_EQ(faces.size(), 1u);
            const auto error = point_distances(faces[0], expected, small.width, small.height);
            EXPECT_LT(error.median / eye_corners_px, 0.025) << "still image mode " << still_image_mode;
            EXPECT_LT(error.max / eye_corners_px, 0.1) << "still image mode " << still_image_mode;
        }
    }
}

}  // namespace
}  // namespace tavrin
