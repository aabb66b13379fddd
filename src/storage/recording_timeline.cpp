/*
 * Builds one replay timeline from the folders a session recorded into. For each folder with both a
 * video and a frame ledger, the rows of the ledger and of the optional sample file are parsed,
 * checked and tagged with a key that leads back to the video. Once the folders are read, frames
 * and samples are each sorted by capture time. A malformed row throws and discards the whole
 * timeline, except for an unparsable last line without a newline.
 */
#include "storage/recording_timeline.hpp"

#include "core/error.hpp"
#include "core/json.hpp"
#include "storage/recording_files.hpp"
#include "storage/safe_removal.hpp"

#include <algorithm>
#include <fstream>
#include <functional>
#include <limits>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

constexpr const char* kVideo = "camera.avi";
constexpr const char* kLedger = "frame_timestamps.jsonl";
constexpr const char* kSamples = "feature_samples.jsonl";
constexpr const char* kSegmentOutside = "Recording segment is outside this session";
constexpr const char* kFilesOutside = "Recording files must remain inside this session";
constexpr const char* kInvalidFrame = "Recording contains an invalid frame timestamp or video index";
constexpr const char* kInvalidSample = "Recording contains an invalid feature sample";
constexpr const char* kNoFrames =
    "No raw recording is available. Video retention was off or this recording was deleted. Derived trial events "
    "remain inspectable.";

// A dangling link counts as existing here, so it reaches the link check instead of being passed
// over as a missing file.
bool exists_without_following(const fs::path& path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

// The plain comparison works because recording_folders puts session_dir itself, unresolved, first
// in its list.
std::string recording_key(const fs::path& folder, const fs::path& session_dir) {
    return folder == session_dir ? "." : folder.lexically_relative(session_dir).generic_string();
}

// Calls `row` with every non-blank line's JSON, or with nothing for a line that does not parse.
// The last line of a file that does not end in a newline was cut off by an interrupted writer and
// is left out when it does not parse.
void read_rows(const fs::path& path, const std::function<void(const std::optional<Json>&)>& row) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error("Recording file could not be read: " + path.filename().string());
    std::string line;
    while (std::getline(in, line)) {
        // getline sets eof only when the input ends before a newline is found, so this marks a
        // last line without one.
        const bool torn = in.eof();
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        std::optional<Json> parsed;
        try {
            parsed = parse_json(line);
        } catch (const Error&) {
            // An unparsable line elsewhere goes on as an empty optional, which the row readers
            // turn into their own error.
            if (torn) return;
        }
        row(parsed);
    }
}

std::optional<std::int64_t> integer_field(const Json& row, const char* name) {
    const auto found = row.find(name);
    if (found == row.end() || !found->is_number_integer()) return std::nullopt;
    // Reading an unsigned value above 2^63 - 1 as a signed one would change it, so such a value
    // counts as absent.
    if (found->is_number_unsigned() && found->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max()) {
        return std::nullopt;
    }
    return found->get<std::int64_t>();
}

TimelineFrame frame_from(const std::optional<Json>& row, const std::string& key) {
    if (!row || !row->is_object()) throw Error(kInvalidFrame);
    const auto capture_ns = integer_field(*row, "capture_ns");
    const auto video_index = integer_field(*row, "video_index");
    if (!capture_ns || !video_index || *video_index < 0) throw Error(kInvalidFrame);
    // The capture sequence is optional: a missing or non-integer one stays empty and does not
    // refuse the row.
    return {*capture_ns, *video_index, key, integer_field(*row, "capture_sequence")};
}

float coordinate(const Json& value) {
    if (value.is_null()) return std::numeric_limits<float>::quiet_NaN();
    if (!value.is_number()) throw Error(kInvalidSample);
    return value.get<float>();
}

std::optional<MatrixXfR> landmarks_from(const Json& row) {
    const auto found = row.find("landmarks");
    if (found == row.end() || found->is_null()) return std::nullopt;
    if (!found->is_array()) throw Error(kInvalidSample);
    // An empty array gives a matrix without rows, which is distinct from having no landmarks.
    // Values after the first two of a point are ignored.
    MatrixXfR points(static_cast<Eigen::Index>(found->size()), 2);
    for (std::size_t i = 0; i < found->size(); ++i) {
        const Json& point = (*found)[i];
        if (!point.is_array() || point.size() < 2) throw Error(kInvalidSample);
        points(static_cast<Eigen::Index>(i), 0) = coordinate(point[0]);
        points(static_cast<Eigen::Index>(i), 1) = coordinate(point[1]);
    }
    return points;
}

TimelineSample sample_from(const std::optional<Json>& row, const std::string& key) {
    if (!row || !row->is_object()) throw Error(kInvalidSample);
    const auto capture_ns = integer_field(*row, "capture_ns");
    if (!capture_ns) throw Error(kInvalidSample);
    TimelineSample sample{*capture_ns, std::nullopt, landmarks_from(*row), key};
    const auto quality = row->find("quality");
    if (quality != row->end() && quality->is_number()) sample.quality = quality->get<double>();
    return sample;
}

void check_inside(const fs::path& file, const fs::path& root) {
    if (is_symlink_entry(file) || !resolves_within(file, root)) throw Error(kFilesOutside);
}

}  // namespace

RecordingTimeline recording_timeline(const fs::path& session_dir) {
    if (is_symlink_entry(session_dir)) throw Error(kSegmentOutside);
    std::error_code error;
    const fs::path root = fs::weakly_canonical(session_dir, error);
    if (error || !fs::is_directory(root)) throw Error(kNoFrames);

    RecordingTimeline timeline;
    // The folder list refuses segments that are links or lie outside the session.
    for (const fs::path& folder : recording_folders(session_dir)) {
        const fs::path video = folder / kVideo, ledger = folder / kLedger, samples = folder / kSamples;
        // Both files are needed to find a frame by its video index, so a folder with just one of
        // them contributes nothing, not even its samples.
        if (!exists_without_following(video) || !exists_without_following(ledger)) continue;
        check_inside(video, root);
        check_inside(ledger, root);
        const bool has_samples = exists_without_following(samples);
        if (has_samples) check_inside(samples, root);

        const std::string key = recording_key(folder, session_dir);
        timeline.recordings[key] = video;
        read_rows(ledger, [&](const std::optional<Json>& row) { timeline.frames.push_back(frame_from(row, key)); });
        if (has_samples) {
            read_rows(samples, [&](const std::optional<Json>& row) { timeline.samples.push_back(sample_from(row, key)); });
        }
    }
    const auto by_capture = [](const auto& a, const auto& b) { return a.capture_ns < b.capture_ns; };
    // With frames at 5 and 9 in the session folder and one at 5 in a segment, the order becomes 5
    // (session), 5 (segment), 9.
    std::stable_sort(timeline.frames.begin(), timeline.frames.end(), by_capture);
    std::stable_sort(timeline.samples.begin(), timeline.samples.end(), by_capture);
    // Reached when no folder qualified and also when the ledgers held no rows, so a returned
    // timeline has at least one frame.
    if (timeline.frames.empty()) throw Error(kNoFrames);
    return timeline;
}

}  // namespace tavrin
