/*
 * Finds faces in an RGB image by running a neural network on a shrunken, padded copy and turning
 * its raw numbers into boxes and key points in image pixels. The constructor loads the model,
 * builds the anchor grid and checks that both agree in size; detect then indexes the outputs
 * without further checks. Each anchor that scores high enough gives one candidate, and overlapping
 * candidates are merged at the end. Input is written straight into the model's own buffer, so two
 * calls on one detector must not overlap.
 */
#include "vision/face_detector.hpp"

#include "core/error.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace tavrin {

namespace {

constexpr int kDetectorInputSize = 128;
constexpr int kAnchorCount = 896;
constexpr int kRegressorsPerAnchor = 16;
constexpr float kSuppressionOverlap = 0.3f;

// Anchors of the detector's four feature layers (strides 8, 16, 16, 16; two per cell and layer),
// fixed size, centred in their cells.
std::vector<std::array<float, 2>> make_anchors() {
    // Output row i of the model belongs to anchor i, so the nesting (layer, row, column, copy) is
    // part of the contract. The three stride-16 layers share one grid and are folded into six
    // anchors per cell: 16 x 16 x 2 + 8 x 8 x 6 = 512 + 384 = 896.
    std::vector<std::array<float, 2>> anchors;
    const struct {
        int stride;
        int per_cell;
    } grids[] = {{8, 2}, {16, 6}};
    for (const auto& grid : grids) {
        const int cells = kDetectorInputSize / grid.stride;
        for (int y = 0; y < cells; ++y) {
            for (int x = 0; x < cells; ++x) {
                for (int k = 0; k < grid.per_cell; ++k) {
                    anchors.push_back({(x + 0.5f) / cells, (y + 0.5f) / cells});
                }
            }
        }
    }
    return anchors;
}

// Intersection over union, 0 for disjoint boxes; the test on the union avoids dividing by zero
// when both boxes are empty.
float box_overlap(const cv::Rect2f& a, const cv::Rect2f& b) {
    const float shared = (a & b).area();
    const float joined = a.area() + b.area() - shared;
    return joined > 0 ? shared / joined : 0.0f;
}

// Clusters of overlapping boxes are merged into their score-weighted mean, best score first.
std::vector<FaceDetection> weighted_suppression(std::vector<FaceDetection> raw) {
    std::sort(raw.begin(), raw.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
    std::vector<FaceDetection> merged;
    std::vector<bool> used(raw.size(), false);
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (used[i]) {
            continue;
        }
        float weight_sum = 0.0f;
        cv::Point2f top_left;
        cv::Point2f bottom_right;
        std::array<cv::Point2f, 6> keypoints{};
        for (std::size_t j = i; j < raw.size(); ++j) {
            // Overlap is measured against the cluster's best box, not the running mean, so a
            // cluster cannot creep along a chain of neighbours. An overlap of exactly 0.3 stays
            // separate.
            if (used[j] || box_overlap(raw[i].box, raw[j].box) <= kSuppressionOverlap) {
                continue;
            }
            used[j] = true;
            const float w = raw[j].score;
            weight_sum += w;
            top_left += w * raw[j].box.tl();
            bottom_right += w * raw[j].box.br();
            for (std::size_t k = 0; k < keypoints.size(); ++k) {
                keypoints[k] += w * raw[j].keypoints[k];
            }
        }
        // The merged face keeps the best score of its cluster; only box and key points are
        // averaged. Left edges 100 (score 0.9) and 110 (score 0.6) give (90 + 66) / 1.5 = 104.
        FaceDetection face = raw[i];
        face.box = cv::Rect2f(top_left / weight_sum, bottom_right / weight_sum);
        for (std::size_t k = 0; k < keypoints.size(); ++k) {
            face.keypoints[k] = keypoints[k] / weight_sum;
        }
        merged.push_back(face);
    }
    return merged;
}

}  // namespace

FaceDetector::FaceDetector(const std::filesystem::path& model_file, float min_score)
    : model_(nn::Model::load(model_file)), min_score_(min_score), anchors_(make_anchors()) {
    // The input count is tested first, so input(0) is not read from a model without inputs. The
    // two output sizes are what make the pointer arithmetic in detect stay in bounds.
    const bool shapes_fit = model_.input_count() == 1 &&
                            model_.input(0).shape == std::vector<int>{1, kDetectorInputSize, kDetectorInputSize, 3} &&
                            model_.tensor("regressors").values.size() == kAnchorCount * kRegressorsPerAnchor &&
                            model_.tensor("classificators").values.size() == kAnchorCount;
    if (!shapes_fit || anchors_.size() != kAnchorCount) {
        throw Error("Model file " + model_file.string() + " is not the expected face detector.");
    }
}

std::vector<FaceDetection> FaceDetector::detect(const cv::Mat& rgb) {
    // Letterbox: keep the aspect ratio, pad with black, values scaled to [-1, 1].
    const float longest = static_cast<float>(std::max(rgb.cols, rgb.rows));
    // A 640 x 480 image becomes 128 x 96 with offsets 0 and 16. The lower bound of 1 keeps a very
    // thin image from rounding to an empty size, which resize rejects. The image itself must not
    // be empty.
    const int scaled_w = std::max(1, static_cast<int>(std::lround(rgb.cols * kDetectorInputSize / longest)));
    const int scaled_h = std::max(1, static_cast<int>(std::lround(rgb.rows * kDetectorInputSize / longest)));
    const int offset_x = (kDetectorInputSize - scaled_w) / 2;
    const int offset_y = (kDetectorInputSize - scaled_h) / 2;
    cv::Mat scaled;
    cv::Mat boxed;
    cv::resize(rgb, scaled, cv::Size(scaled_w, scaled_h), 0, 0, cv::INTER_AREA);
    // The right and bottom borders take what is left, so an odd remainder still adds up to 128:
    // height 95 gets 16 rows above and 17 below.
    cv::copyMakeBorder(scaled, boxed, offset_y, kDetectorInputSize - scaled_h - offset_y, offset_x,
                       kDetectorInputSize - scaled_w - offset_x, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    // This matrix only wraps the model's input memory. Size and type match what convertTo
    // produces, so it writes in place; a mismatch would make it allocate elsewhere and the model
    // would run on old data.
    cv::Mat input(kDetectorInputSize, kDetectorInputSize, CV_32FC3, model_.input(0).values.data());
    boxed.convertTo(input, CV_32FC3, 1.0 / 127.5, -1.0);
    model_.invoke();

    const std::vector<float>& regressors = model_.tensor("regressors").values;
    const std::vector<float>& logits = model_.tensor("classificators").values;
    // Taken from the rounded sizes, separately per axis, so that to_pixels undoes the resize that
    // really happened.
    const float scale_x = static_cast<float>(scaled_w) / rgb.cols;
    const float scale_y = static_cast<float>(scaled_h) / rgb.rows;
    auto to_pixels = [&](float nx, float ny) {
        return cv::Point2f((nx * kDetectorInputSize - offset_x) / scale_x, (ny * kDetectorInputSize - offset_y) / scale_y);
    };
    std::vector<FaceDetection> raw;
    for (std::size_t i = 0; i < anchors_.size(); ++i) {
        // The logistic function turns the raw output into a score between 0 and 1; a raw value of
        // 0 gives 0.5.
        const float score = 1.0f / (1.0f + std::exp(-std::clamp(logits[i], -100.0f, 100.0f)));
        if (score < min_score_) {
            continue;
        }
        // Sixteen numbers per anchor: box centre, box size, then six x, y pairs. All are in pixels
        // of the 128 input, and positions are relative to the anchor, so 12.8 means a tenth of the
        // input away from it.
        const float* r = regressors.data() + i * kRegressorsPerAnchor;
        const float anchor_x = anchors_[i][0];
        const float anchor_y = anchors_[i][1];
        const float cx = r[0] / kDetectorInputSize + anchor_x;
        const float cy = r[1] / kDetectorInputSize + anchor_y;
        const float w = r[2] / kDetectorInputSize;
        const float h = r[3] / kDetectorInputSize;
        FaceDetection face;
        face.score = score;
        // Not clipped: a box may reach beyond the image.
        face.box = cv::Rect2f(to_pixels(cx - w / 2, cy - h / 2), to_pixels(cx + w / 2, cy + h / 2));
        for (int k = 0; k < 6; ++k) {
            face.keypoints[k] = to_pixels(r[4 + 2 * k] / kDetectorInputSize + anchor_x, r[5 + 2 * k] / kDetectorInputSize + anchor_y);
        }
        raw.push_back(face);
    }
    return weighted_suppression(std::move(raw));
}

}  // namespace tavrin
