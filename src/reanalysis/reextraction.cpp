/*
 * Runs the face tracker and feature extractor again over a session's kept videos and stores the
 * new samples, with a manifest, in a derived folder. reextract_session takes the videos one after
 * another through a Reextraction, whose run passes frames from decode through track to extract
 * over two queues. A stage that stops closes its queues, which lets its neighbours stop too, and
 * run joins both threads before it judges the outcome. Output is built in a PartialFolder and
 * renamed into place as the last step, so a cancel or an exception discards it.
 */
#include "reanalysis/reextraction.hpp"

#include "camera/recording_format.hpp"
#include "contracts/feature_layout.hpp"
#include "core/blocking_queue.hpp"
#include "core/clock.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/random.hpp"
#include "reanalysis/derived_records.hpp"
#include "reanalysis/feature_comparison.hpp"
#include "reanalysis/recorded_video.hpp"
#include "storage/recording_timeline.hpp"
#include "vision/feature_extractor.hpp"

#include <algorithm>
#include <exception>
#include <fstream>
#include <initializer_list>
#include <map>
#include <thread>
#include <vector>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

// The frames of one kept video, in storage order.
struct KeptVideo {
    std::string key;
    fs::path file;
    std::vector<TimelineFrame> frames;
};

// Groups the ledger's frames by recording. The map hands the videos out in text order of their
// keys, which becomes the order of the samples in the output.
std::vector<KeptVideo> kept_videos(const RecordingTimeline& timeline) {
    std::map<std::string, KeptVideo> videos;
    // Entered before any frame is looked at, so a recording without ledger rows still yields a
    // video; its empty frame list then makes run fail instead of the recording going unnoticed.
    for (const auto& [key, file] : timeline.recordings) videos[key] = KeptVideo{key, file, {}};
    for (const TimelineFrame& frame : timeline.frames) videos[frame.recording_segment].frames.push_back(frame);
    std::vector<KeptVideo> ordered;
    for (auto& [key, video] : videos) {
        // decode pairs rows with decoded frames by position alone, so the rows must stand in video
        // order. The stable sort leaves rows with equal indexes in timeline order.
        std::stable_sort(video.frames.begin(), video.frames.end(),
                         [](const TimelineFrame& a, const TimelineFrame& b) { return a.video_index < b.video_index; });
        ordered.push_back(std::move(video));
    }
    return ordered;
}

// A folder of our own making, removed whole unless kept.
class PartialFolder {
public:
    // The caller passes the parent of the final folder, so the later rename stays within one
    // directory; the random part keeps two runs from sharing a folder.
    explicit PartialFolder(const fs::path& parent) : path_(parent / (".partial_" + random_hex_id())) {
        create_private_directories(path_);
    }
    // Uses the error_code overload because this also runs while an exception unwinds, where a
    // second exception would end the program.
    ~PartialFolder() {
        std::error_code ignored;
        if (!kept_) fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }
    // kept_ is set only after the rename succeeded: if rename throws, the destructor still removes
    // the folder. Afterwards path() names a place that no longer exists.
    void keep_as(const fs::path& target) {
        fs::rename(path_, target);
        kept_ = true;
    }

private:
    fs::path path_;
    bool kept_ = false;
};

// Counts for one video. With 100 ledger rows and a video that stops after 97 frames, frames_read
// is 97 and ended_early is true.
struct VideoOutcome {
    std::int64_t frames_read = 0;
    std::int64_t frames_without_face = 0;
    bool ended_early = false;
};

// A frame on its way through the pipeline, with what the earlier stages found.
struct FrameInFlight {
    cv::Mat image;
    // Points into KeptVideo::frames, so that vector must outlive the stages and stay unchanged
    // while they run; run joins both threads before it returns.
    const TimelineFrame* row = nullptr;
    std::vector<std::string> flags;
    std::vector<MatrixXfR> faces;
};

// A pipeline stage on its own thread; what it throws is handed to the thread that joins it.
class StageThread {
public:
    template <class Body>
    explicit StageThread(Body body)
        : thread_([this, body = std::move(body)]() mutable {
              try {
                  body();
              } catch (...) {
                  error_ = std::current_exception();
              }
          }) {}
    // The running thread holds this object's address, so it must not be copied or moved.
    StageThread(const StageThread&) = delete;
    StageThread& operator=(const StageThread&) = delete;
    ~StageThread() {
        if (thread_.joinable()) thread_.join();
    }
    // The join makes error_ readable here without a lock. Afterwards the thread is no longer
    // joinable, so the destructor does nothing more.
    void join_and_rethrow() {
        thread_.join();
        if (error_) std::rethrow_exception(error_);
    }

private:
    // Declared before thread_ so that it is constructed before the thread starts and could write
    // to it.
    std::exception_ptr error_;
    std::thread thread_;
};

// Closes queues when a stage ends, however it ends, so that no other stage waits on a queue
// nobody serves any more.
class ClosedOnExit {
public:
    explicit ClosedOnExit(std::initializer_list<BlockingQueue<FrameInFlight>*> queues) : queues_(queues) {}
    ClosedOnExit(const ClosedOnExit&) = delete;
    ClosedOnExit& operator=(const ClosedOnExit&) = delete;
    ~ClosedOnExit() {
        for (BlockingQueue<FrameInFlight>* queue : queues_) queue->close();
    }

private:
    // A copy, since the array behind the initializer_list is gone once the guard has been
    // constructed.
    std::vector<BlockingQueue<FrameInFlight>*> queues_;
};

// One recording in three stages: decoding and feature extraction on threads of their own beside
// the tracking on the calling thread, frames handed on in order, so the machine's cores share the
// work of a frame. The tracker and the extractor keep state from frame to frame, so each stage
// stays sequential.
class Reextraction {
public:
    Reextraction(const FaceTrackerOptions& tracker, std::ofstream& out, FeatureComparison& comparison)
        : tracker_options_(tracker), out_(out), comparison_(comparison) {}

    // False when cancelled.
    bool run(const KeptVideo& video, const FrameProgress& progress, const std::atomic<bool>& cancel,
             std::int64_t& done, std::int64_t total, VideoOutcome& outcome) {
        const std::string name = video.key == "." ? std::string(RECORDING_VIDEO_FILE) : video.key + "/" + RECORDING_VIDEO_FILE;
        RecordedVideo reader(video.file);
        BlockingQueue<FrameInFlight> decoded(kFramesAhead);
        BlockingQueue<FrameInFlight> tracked(kFramesAhead);
        // Both threads borrow run's locals, which are declared earlier and so destroyed after the
        // threads are joined. The outcome is shared without a lock because decode writes
        // frames_read and ended_early while track writes only frames_without_face.
        StageThread decoding([&] { decode(reader, name, video, decoded, outcome); });
        StageThread extracting([&] { extract(tracked, progress, done, total); });
        bool cancelled = false;
        {
            // The guard must close both queues before the joins below. Otherwise, after a cancel,
            // decode could wait for room in its queue and extract for another frame, and the joins
            // would never return.
            const ClosedOnExit closed{&decoded, &tracked};
            cancelled = !track(decoded, tracked, cancel, outcome);
        }
        // Joining comes before the cancel check, so a stage's failure is reported even when the
        // run was also cancelled. If both threads failed, the decoding error is the one thrown.
        decoding.join_and_rethrow();
        extracting.join_and_rethrow();
        if (cancelled) return false;
        if (outcome.frames_read == 0) throw Error(name + " has no frames.");
        return true;
    }

private:
    // Given to both queues. Each waiting frame holds a whole decoded image, so a larger value
    // costs memory.
    static constexpr std::size_t kFramesAhead = 4;

    static void decode(RecordedVideo& reader, const std::string& name, const KeptVideo& video,
                       BlockingQueue<FrameInFlight>& decoded, VideoOutcome& outcome) {
        const ClosedOnExit closed{&decoded};
        cv::Size size;
        std::optional<std::int64_t> previous_sequence;
        for (const TimelineFrame& row : video.frames) {
            FrameInFlight frame;
            frame.row = &row;
            // The ledger leads: one decoded frame is taken per row, and frames beyond the last row
            // are not read. A video that runs out first is noted, not treated as an error.
            if (reader.next(frame.image) == RecordedVideo::Read::end) {
                outcome.ended_early = true;
                break;
            }
            if (frame.image.type() != CV_8UC3) throw Error(name + " does not hold 8-bit colour frames.");
            if (outcome.frames_read == 0) size = frame.image.size();
            if (frame.image.size() != size) {
                throw Error(name + " changes frame size at frame " + std::to_string(outcome.frames_read) + ".");
            }
            // A gap marks the frame after it: sequence 7 followed by 9 flags the frame with 9,
            // since 8 was expected. The first row is not flagged, and a row without a sequence
            // number also leaves the next one unflagged.
            if (previous_sequence && row.capture_sequence && *row.capture_sequence != *previous_sequence + 1) {
                frame.flags.emplace_back("camera_frame_dropped");
            }
            previous_sequence = row.capture_sequence;
            ++outcome.frames_read;
            // A refused push means the tracking side has closed the queue, so further decoding
            // would be wasted.
            if (!decoded.push(std::move(frame))) return;
        }
    }

    // False when cancelled.
    bool track(BlockingQueue<FrameInFlight>& decoded, BlockingQueue<FrameInFlight>& tracked,
               const std::atomic<bool>& cancel, VideoOutcome& outcome) {
        FaceTrackerOptions options = tracker_options_;
        // Overrides the caller's setting, because the frames are consecutive and the tracker is
        // meant to carry its state between them.
        options.still_image_mode = false;
        FaceTracker tracker(options);  // each recording starts a fresh track
        while (std::optional<FrameInFlight> frame = decoded.pop()) {
            if (cancel.load()) return false;
            frame->faces = tracker.detect(frame->image);
            if (frame->faces.empty()) ++outcome.frames_without_face;
            if (!tracked.push(std::move(*frame))) return true;  // the extraction stage failed
        }
        // Asked once more because the queue may run out after the last check inside the loop; a
        // cancel that arrives by then still counts.
        return !cancel.load();
    }

    void extract(BlockingQueue<FrameInFlight>& tracked, const FrameProgress& progress, std::int64_t& done, std::int64_t total) {
        // If extraction throws, this makes track's next push return false instead of waiting for a
        // reader that is gone.
        const ClosedOnExit closed{&tracked};
        const Json diagnostics{{"source", "reextraction"}, {"tracker_version", TRACKER_VERSION}};
        // Created per call, so no extractor state passes from one recording to the next.
        FeatureExtractor extractor;
        while (std::optional<FrameInFlight> frame = tracked.pop()) {
            FeatureSample sample = extractor.process(frame->image, frame->row->capture_ns, frame->faces, frame->flags, diagnostics);
            sample.processed_ns = monotonic_ns();
            comparison_.add(sample);
            // A failed write does not throw here; the stream remembers it and reextract_session
            // checks after the flush.
            out_ << sample_row(sample) << '\n';
            // done runs on across the session's videos and advances only when a callback is set.
            // It stays below total when a video ended early.
            if (progress) progress(++done, total);
        }
    }

    FaceTrackerOptions tracker_options_;
    std::ofstream& out_;
    FeatureComparison& comparison_;
};

}  // namespace

std::optional<std::string> reextraction_unavailable(const fs::path& session_folder) {
    try {
        // Called only for its exception, whose text becomes part of the reason; the timeline
        // itself is dropped.
        recording_timeline(session_folder);
    } catch (const std::exception& error) {
        return std::string("Re-extraction needs the kept video of the session: ") + error.what();
    }
    if (fs::exists(current_reextraction_dir(session_folder))) {
        return "This session was already re-extracted with tracker " + std::string(TRACKER_VERSION) + " and features " +
               std::string(FEATURE_VERSION) + "; that record is kept as it is.";
    }
    return std::nullopt;
}

std::optional<Json> reextract_session(const fs::path& session_folder, const FrameProgress& progress,
                                      const std::atomic<bool>& cancel, const FaceTrackerOptions& tracker) {
    if (const auto reason = reextraction_unavailable(session_folder)) throw Error(*reason);
    const std::vector<KeptVideo> videos = kept_videos(recording_timeline(session_folder));
    std::int64_t total = 0;
    for (const KeptVideo& video : videos) total += static_cast<std::int64_t>(video.frames.size());

    // Stored samples to compare with; a recording of another schema compares with nothing.
    FeatureComparison comparison;
    try {
        comparison.set_reference(stored_recording_samples(session_folder));
    } catch (const std::exception& error) {
        comparison.set_unavailable(error.what());
    }

    const fs::path target = current_reextraction_dir(session_folder);
    create_private_directories(target.parent_path());
    PartialFolder partial(target.parent_path());
    const std::int64_t started_ns = monotonic_ns();
    Json recordings = Json::array();
    VideoOutcome all;
    {
        // The inner scope closes the file before the folder is renamed, and on a cancel before the
        // folder is removed.
        std::ofstream out(partial.path() / FEATURE_SAMPLES_FILE, std::ios::binary);
        if (!out) throw Error("The re-extracted samples could not be written.");
        Reextraction reextraction(tracker, out, comparison);
        std::int64_t done = 0;
        for (const KeptVideo& video : videos) {
            // Fresh for each video: decode takes frames_read == 0 as the sign that the next frame
            // sets the expected size.
            VideoOutcome outcome;
            if (!reextraction.run(video, progress, cancel, done, total, outcome)) return std::nullopt;
            recordings.push_back(Json{{"recording", video.key},
                                      {"frames_in_ledger", video.frames.size()},
                                      {"frames_read", outcome.frames_read},
                                      {"frames_without_face", outcome.frames_without_face},
                                      {"ended_early", outcome.ended_early}});
            all.frames_read += outcome.frames_read;
            all.frames_without_face += outcome.frames_without_face;
            all.ended_early = all.ended_early || outcome.ended_early;
        }
        out.flush();
        if (!out) throw Error("The re-extracted samples could not be written.");
    }
    const double seconds = static_cast<double>(monotonic_ns() - started_ns) / 1e9;

    Json manifest = Json::object();
    manifest["kind"] = "reextraction";
    manifest["name"] = target.filename().string();
    manifest["created"] = utc_now_text();
    manifest["tracker_version"] = TRACKER_VERSION;
    manifest["feature_version"] = std::string(FEATURE_VERSION);
    manifest["feature_names"] = FEATURE_NAMES;
    manifest["timestamps"] = "capture_ns of each frame from frame_timestamps.jsonl; the container's rate is not used";
    manifest["frames_in_ledger"] = total;
    manifest["frames_read"] = all.frames_read;
    manifest["frames_without_face"] = all.frames_without_face;
    manifest["ended_early"] = all.ended_early;
    manifest["recordings"] = recordings;
    manifest["comparison"] = comparison.summary();
    manifest["seconds"] = seconds;
    manifest["frames_per_second"] = seconds > 0.0 ? static_cast<double>(all.frames_read) / seconds : 0.0;
    // Non-finite numbers are replaced first, as JSON cannot express them. The manifest is written
    // before the rename, so the final folder does not appear without it.
    write_file_atomic(partial.path() / REEXTRACTION_MANIFEST_FILE, dump_indented(with_null_for_non_finite(manifest)) + "\n");
    partial.keep_as(target);
    return manifest;
}

}  // namespace tavrin
