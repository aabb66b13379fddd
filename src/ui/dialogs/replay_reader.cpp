/*
 * Turns a recording timeline into displayable frames: it decodes the picture, draws the landmarks
 * of the latest sample and writes the line about the current probe. Samples and trials are matched
 * to a frame by capture time in nanoseconds, through a binary search for the last entry at or
 * before it, so both time lists must ascend. A single video reader stays open between calls, and
 * the remembered recording and position let consecutive frames be read without reopening or
 * seeking.
 */
#include "ui/dialogs/replay_reader.hpp"

#include "ui/plain_text.hpp"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavrin::ui {

namespace {

const cv::Scalar kLandmarkColour(180, 235, 145);  // blue, green, red

std::optional<std::int64_t> onset_of(const Json& trial) {
    if (!trial.is_object()) return std::nullopt;
    const auto timing = trial.find("timing");
    if (timing == trial.end() || !timing->is_object()) return std::nullopt;
    const auto onset = timing->find("onset_ns");
    // Only an integer onset counts. A trial without one gives no value, and the constructor then
    // leaves it out instead of failing.
    if (onset == timing->end() || !onset->is_number_integer()) return std::nullopt;
    return onset->get<std::int64_t>();
}

QString decimals_or_dash(const Json& value, int decimals) {
    return value.is_number() ? QString::fromStdString(fixed_text(value.get<double>(), decimals)) : QString("—");
}

const Json& record_member(const Json& record, const char* key) {
    // Static so that a reference to it stays valid after the return. A missing link in a nested
    // lookup gives null, and looking into null gives null again, so chained calls need no checks
    // between them.
    static const Json none;
    if (!record.is_object()) return none;
    const auto found = record.find(key);
    return found == record.end() ? none : *found;
}

}  // namespace

ReplayReader::ReplayReader(RecordingTimeline timeline, const Json& trials) : timeline_(std::move(timeline)) {
    // Entry i is the time of timeline_.samples[i]; draw_landmarks() searches here and uses the
    // position as an index there.
    sample_times_.reserve(timeline_.samples.size());
    for (const TimelineSample& sample : timeline_.samples) sample_times_.push_back(sample.capture_ns);
    std::vector<std::pair<std::int64_t, const Json*>> timed;
    for (const Json& trial : trials) {
        if (const auto onset = onset_of(trial)) timed.emplace_back(*onset, &trial);
    }
    // The stable sort keeps trials with equal onsets in the order they came. Onsets of 300, 100
    // and 200 become 100, 200 and 300, and the probe numbers shown follow that order.
    std::stable_sort(timed.begin(), timed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [onset, trial] : timed) {
        // Both lists grow together, so onsets_[k] always belongs to trials_[k]; info_text()
        // depends on it.
        onsets_.push_back(onset);
        trials_.push_back(*trial);
    }
}

bool ReplayReader::read_frame(const TimelineFrame& frame, cv::Mat& image) {
    // The isOpened() test also makes a recording that failed to open be tried again at its next
    // frame.
    if (frame.recording_segment != open_recording_ || !capture_.isOpened()) {
        capture_.release();
        open_recording_ = frame.recording_segment;
        next_video_index_ = -1;
        const auto video = timeline_.recordings.find(frame.recording_segment);
        if (video == timeline_.recordings.end() || !capture_.open(video->second.string(), cv::CAP_FFMPEG)) {
            return false;
        }
        // A newly opened reader stands at its first frame, so video index 0 needs no seek.
        next_video_index_ = 0;
    }
    // Motion-JPEG frames are all key frames, so a seek lands exactly; playing on needs none.
    if (frame.video_index != next_video_index_ &&
        !capture_.set(cv::CAP_PROP_POS_FRAMES, static_cast<double>(frame.video_index))) {
        // After a failed seek the position is unknown; -1 makes the next call seek again instead
        // of trusting it.
        next_video_index_ = -1;
        return false;
    }
    const bool read = capture_.read(image) && !image.empty();
    // After frame 7 the reader stands at 8: a request for 8 reads straight on, while one for 20
    // seeks first.
    next_video_index_ = read ? frame.video_index + 1 : -1;
    return read;
}

void ReplayReader::draw_landmarks(const TimelineFrame& frame, cv::Mat& image) const {
    const auto after = std::upper_bound(sample_times_.begin(), sample_times_.end(), frame.capture_ns);
    // No sample was taken at or before this frame, so there is nothing to draw yet.
    if (after == sample_times_.begin()) return;
    const TimelineSample& sample = timeline_.samples[static_cast<std::size_t>(after - sample_times_.begin() - 1)];
    // Landmarks must come from the same recording and be younger than the limit: a sample 149 ms
    // old is drawn, one exactly 150 ms old is not.
    if (sample.recording_segment != frame.recording_segment || !sample.landmarks ||
        frame.capture_ns - sample.capture_ns >= kLandmarkAgeLimitNs) {
        return;
    }
    const MatrixXfR& points = *sample.landmarks;
    for (Eigen::Index row = 0; row < points.rows(); ++row) {
        const float x = points(row, 0);
        const float y = points(row, 1);
        // Converting NaN or infinity to int is undefined, so such points are left out.
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        // Coordinates are taken as fractions of the picture: x = 0.5 in a picture 640 wide lands
        // on column 320.
        const cv::Point centre(static_cast<int>(x * static_cast<float>(image.cols)),
                               static_cast<int>(y * static_cast<float>(image.rows)));
        cv::circle(image, centre, 1, kLandmarkColour, cv::FILLED);
    }
}

QString ReplayReader::info_text(int index) const {
    const TimelineFrame& frame = timeline_.frames[static_cast<std::size_t>(index)];
    QString text = QString("Frame %1/%2 · Monotonic timestamp %3").arg(index + 1).arg(frame_count()).arg(frame.capture_ns);
    if (timeline_.recordings.size() > 1) {
        text += " · Recording " + (frame.recording_segment == "." ? QString("initial")
                                                                   : QString::fromStdString(frame.recording_segment));
    }
    // A probe counts as current from its onset until the next one. With onsets 100 and 200, a
    // frame at 250 gives k = 1 and reads "Probe 2"; a frame at 50 gets no probe line.
    const auto shown = std::upper_bound(onsets_.begin(), onsets_.end(), frame.capture_ns);
    if (shown != onsets_.begin()) {
        const auto k = static_cast<std::size_t>(shown - onsets_.begin() - 1);
        const Json& trial = trials_[k];
        text += QString("\nProbe %1: %2 · Response quality %3 · Entropy %4")
                    .arg(k + 1)
                    .arg(plain_qtext(record_member(record_member(trial, "probe"), "text")))
                    .arg(decimals_or_dash(record_member(record_member(trial, "response"), "quality"), 2))
                    .arg(decimals_or_dash(record_member(trial, "entropy"), 3));
    }
    return text;
}

ReplayFrame ReplayReader::frame(int index) {
    const TimelineFrame& frame = timeline_.frames[static_cast<std::size_t>(index)];
    ReplayFrame shown;
    if (!read_frame(frame, shown.image)) {
        // A failed read may leave something in the matrix; an empty one tells the dialog to clear
        // its picture.
        shown.image = cv::Mat();
        shown.info = QString("Frame %1/%2 could not be decoded from this recording segment.")
                         .arg(index + 1)
                         .arg(frame_count());
        return shown;
    }
    draw_landmarks(frame, shown.image);
    shown.info = info_text(index);
    return shown;
}

int ReplayReader::delay_to_next_ms(int index) const {
    const auto& frames = timeline_.frames;
    // The last frame has no successor, so it gets the shortest delay, as does an index out of
    // range.
    if (index < 0 || index + 1 >= static_cast<int>(frames.size())) return kMinimumDelayMs;
    const std::int64_t gap_ns = frames[static_cast<std::size_t>(index) + 1].capture_ns -
                                frames[static_cast<std::size_t>(index)].capture_ns;
    const std::int64_t gap_ms = gap_ns / 1'000'000;
    // A gap of 33,366,700 ns gives 33 ms. A gap under a millisecond, or a negative one, is raised
    // to 1, and a pause of 5 s, such as between two recordings, is cut to 1000.
    return static_cast<int>(std::clamp<std::int64_t>(gap_ms, kMinimumDelayMs, kMaximumDelayMs));
}

std::vector<double> ReplayReader::qualities() const {
    std::vector<double> values;
    values.reserve(timeline_.samples.size());
    for (const TimelineSample& sample : timeline_.samples) {
        // NaN holds the place of a missing quality, so the list keeps one value per sample.
        values.push_back(sample.quality.value_or(std::numeric_limits<double>::quiet_NaN()));
    }
    return values;
}

void ReplayReader::release() {
    capture_.release();
    // Forgetting the recording makes the next frame() open its video afresh; the timeline and
    // trials stay, so the reader can be used again.
    open_recording_.clear();
    next_video_index_ = -1;
}

}  // namespace tavrin::ui
