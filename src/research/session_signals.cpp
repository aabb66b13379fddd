/*
 * Loads the stored feature samples and video frame records of a session and returns them in
 * capture order. Samples come from the live chunk files or, when there are none, from the line
 * files of the recordings; both readers append to the same pair of flat arrays. That pair has one
 * rule: every capture time is matched by one full row of channel values. Sorting comes last, as
 * separate files may overlap in time.
 */
#include "research/session_signals.hpp"

#include "contracts/feature_layout.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/npz.hpp"
#include "storage/recording_files.hpp"

#include <algorithm>
#include <fstream>
#include <functional>
#include <limits>
#include <numeric>
#include <string>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

// A folder that cannot be opened gives an empty list, which sends the caller on to the recordings.
std::vector<fs::path> chunk_files(const fs::path& session_dir) {
    std::vector<fs::path> files;
    std::error_code error;
    for (fs::directory_iterator it(session_dir, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.rfind("signals_", 0) == 0 && it->path().extension() == ".npz" && it->is_regular_file()) {
            files.push_back(it->path());
        }
    }
    // Directory order is unspecified; sorting by name fixes the reading order, which in turn
    // decides the order of samples with equal times.
    std::sort(files.begin(), files.end());
    return files;
}

void read_chunk(const fs::path& file, StoredSamples& into) {
    const NpzArchive archive = read_npz(file);
    const NpyArray& times = npz_member(archive, "capture_ns");
    const NpyArray& values = npz_member(archive, "values");
    const std::size_t width = FEATURE_NAMES.size();
    const auto& shape = values.shape();
    // Checked before anything is appended: a chunk of another width would shift every later row in
    // the flat array.
    if (shape.size() != 2 || shape[1] != width || shape[0] != times.element_count()) {
        throw Error("The sample chunk " + file.string() + " does not hold " + std::to_string(width) + " channels per sample.");
    }
    const std::vector<float> chunk = values.to_float32();
    // Nothing has been added to `into` yet, so a refusal here leaves times and values in step.
    if (times.dtype() != DType::Int64) throw Error("The sample chunk " + file.string() + " lacks integer capture times.");
    const auto capture = times.values<std::int64_t>();
    into.capture_ns.insert(into.capture_ns.end(), capture.begin(), capture.end());
    into.values.insert(into.values.end(), chunk.begin(), chunk.end());
}

// Calls `take` for every complete JSON line of a line file; a torn last line is left out.
void for_each_line(const fs::path& file, const std::function<void(const Json&)>& take) {
    std::ifstream in(file);
    if (!in) throw Error("Cannot read " + file.string() + ".");
    std::string line;
    std::size_t number = 0;
    while (std::getline(in, line)) {
        // Blank lines are counted too, so the number in an error message matches the line in the
        // file.
        ++number;
        if (line.empty()) continue;
        Json row;
        try {
            row = parse_json(line);
        } catch (const std::exception&) {
            // Nothing after the bad line means it was the last one, and the rows already handed
            // over stand. A bad line with more behind it is real damage and raises an error.
            if (in.peek() == std::char_traits<char>::eof()) return;  // the writer stopped mid-line
            throw Error("Line " + std::to_string(number) + " of " + file.string() + " is not a JSON record.");
        }
        // Called outside the try block, so an error raised by `take` itself is passed on even on
        // the last line and is not mistaken for a torn write.
        take(row);
    }
}

std::int64_t integer_field(const Json& row, const char* key, const fs::path& file) {
    const auto found = row.find(key);
    if (found == row.end() || !found->is_number_integer()) {
        throw Error("A record of " + file.string() + " lacks an integer " + key + ".");
    }
    return found->get<std::int64_t>();
}

void read_recorded_samples(const fs::path& folder, StoredSamples& into) {
    const fs::path file = folder / "feature_samples.jsonl";
    std::error_code error;
    // A folder without this file adds no samples and is no error.
    if (!fs::is_regular_file(file, error)) return;
    const std::size_t width = FEATURE_NAMES.size();
    for_each_line(file, [&](const Json& row) {
        const std::int64_t capture = integer_field(row, "capture_ns", file);
        const auto values = row.find("values");
        // The width is verified before the time is pushed, so a refused row leaves no time without
        // values.
        if (values == row.end() || !values->is_array() || values->size() != width) {
            throw Error("A sample of " + file.string() + " does not hold " + std::to_string(width) + " channels.");
        }
        into.capture_ns.push_back(capture);
        for (const Json& value : *values) {
            // JSON cannot hold NaN, so a null or other non-number marks a missing channel and
            // still fills its column.
            into.values.push_back(value.is_number() ? value.get<float>() : std::numeric_limits<float>::quiet_NaN());
        }
    });
}

// Orders samples by capture time, keeping the reading order of equal times.
StoredSamples sorted(const StoredSamples& samples) {
    // Sorts row numbers instead of the rows, then copies by them. With times {30, 10} the order
    // becomes {1, 0}, and the block of values from `width` to `2 * width` is copied first.
    std::vector<std::size_t> order(samples.capture_ns.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return samples.capture_ns[a] < samples.capture_ns[b]; });
    const std::size_t width = FEATURE_NAMES.size();
    StoredSamples out;
    out.capture_ns.reserve(order.size());
    out.values.reserve(samples.values.size());
    for (const std::size_t i : order) {
        out.capture_ns.push_back(samples.capture_ns[i]);
        out.values.insert(out.values.end(), samples.values.begin() + static_cast<std::ptrdiff_t>(i * width),
                          samples.values.begin() + static_cast<std::ptrdiff_t>((i + 1) * width));
    }
    return out;
}

}  // namespace

StoredSamples stored_feature_samples(const fs::path& session_dir) {
    StoredSamples samples;
    const std::vector<fs::path> chunks = chunk_files(session_dir);
    // One source or the other, never a mix: a single chunk file is enough to leave the recordings
    // unread.
    if (!chunks.empty()) {
        for (const fs::path& chunk : chunks) read_chunk(chunk, samples);
    } else {
        for (const fs::path& folder : recording_folders(session_dir)) read_recorded_samples(folder, samples);
    }
    return sorted(samples);
}

std::vector<StoredFrame> stored_frames(const fs::path& session_dir) {
    std::vector<StoredFrame> frames;
    std::int64_t segment = 0;
    for (const fs::path& folder : recording_folders(session_dir)) {
        const fs::path file = folder / "frame_timestamps.jsonl";
        std::error_code error;
        if (fs::is_regular_file(file, error)) {
            for_each_line(file, [&](const Json& row) {
                frames.push_back(StoredFrame{integer_field(row, "capture_ns", file), integer_field(row, "video_index", file),
                                             integer_field(row, "capture_sequence", file), segment});
            });
        }
        // Counted even when the folder has no frame file, so the number remains the folder's place
        // in the list and later segments keep theirs.
        ++segment;
    }
    // Frames with equal capture times stay in folder order, then line order.
    std::stable_sort(frames.begin(), frames.end(),
                     [](const StoredFrame& a, const StoredFrame& b) { return a.capture_ns < b.capture_ns; });
    return frames;
}

}  // namespace tavrin
