#pragma once

#include "core/json.hpp"
#include "storage/recording_timeline.hpp"

#include <opencv2/core/mat.hpp>
#include <opencv2/videoio.hpp>

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

namespace tavrin::ui {

// One shown frame: the picture with its landmarks (empty when it could not be decoded) and the
// info text beneath it.
struct ReplayFrame {
    cv::Mat image;
    QString info;
};

// Decodes the frames of a session's merged recording timeline, one video reader at a time,
// and describes each frame with its recording and the probe shown at that moment.
class ReplayReader {
public:
    static constexpr std::int64_t kLandmarkAgeLimitNs = 150'000'000;
    static constexpr int kMinimumDelayMs = 1;
    static constexpr int kMaximumDelayMs = 1000;

    // `trials` are the payloads of the session's "trial" events.
    ReplayReader(RecordingTimeline timeline, const Json& trials);

    int frame_count() const { return static_cast<int>(timeline_.frames.size()); }
    const RecordingTimeline& timeline() const { return timeline_; }

    // Frame `index` of the timeline (0 ≤ index < frame_count()).
    ReplayFrame frame(int index);
    // The capture-time gap from frame `index` to the next, in whole milliseconds within 1 … 1000.
    int delay_to_next_ms(int index) const;
    // The recorded quality of every sample in time order; NaN where a sample has none.
    std::vector<double> qualities() const;
    void release();

private:
    bool read_frame(const TimelineFrame& frame, cv::Mat& image);
    void draw_landmarks(const TimelineFrame& frame, cv::Mat& image) const;
    QString info_text(int index) const;

    RecordingTimeline timeline_;
    std::vector<std::int64_t> sample_times_;
    Json trials_ = Json::array();  // sorted by onset
    std::vector<std::int64_t> onsets_;
    cv::VideoCapture capture_;
    std::string open_recording_;
    std::int64_t next_video_index_ = -1;  // where the open reader stands, so playing on needs no seek
};

}  // namespace tavrin::ui
