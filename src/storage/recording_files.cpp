/*
 * Lists what a session's recordings consist of on disk: the folders, the files whose names match
 * the recording patterns, and the folders of re-extracted samples. Nothing is removed here. A link
 * or a path that resolves elsewhere ends the listing with an exception, so a caller that collects
 * first has no partial list to act on. Directory entries are sorted because directory iteration
 * has no fixed order.
 */
#include "storage/recording_files.hpp"

#include "core/error.hpp"
#include "storage/safe_removal.hpp"

#include <algorithm>
#include <array>
#include <fnmatch.h>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

constexpr const char* OUTSIDE_SESSION = "Recording deletion must stay inside the session directory";

constexpr std::array<const char*, 8> RECORDING_PATTERNS{
    "*.avi",          "*.mp4",          "*frames*.jsonl",     "frame_timestamps.jsonl",
    "feature_samples.jsonl", "recording.json", "*landmarks*.npz", "*landmarks*.jsonl"};

bool is_recording_name(const std::string& name) {
    // fnmatch returns 0 for a match and compares the whole name: "left_landmarks_2.npz" fits
    // "*landmarks*.npz", while "camera.avi.tmp" fits no pattern.
    return std::any_of(RECORDING_PATTERNS.begin(), RECORDING_PATTERNS.end(),
                       [&](const char* pattern) { return ::fnmatch(pattern, name.c_str(), 0) == 0; });
}

// The parent must equal the folder exactly, so a path deeper in the tree is refused as well as one
// outside it. weakly_canonical accepts parts that do not exist; an error in either resolution
// counts as outside.
bool resolves_directly_inside(const fs::path& path, const fs::path& folder) {
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(path, error);
    if (error) return false;
    const fs::path root = fs::weakly_canonical(folder, error);
    return !error && resolved.parent_path() == root;
}

}  // namespace

std::vector<fs::path> recording_folders(const fs::path& session_dir) {
    std::vector<fs::path> folders{session_dir};
    const fs::path segments = session_dir / "recording_segments";
    std::error_code error;
    const fs::file_status status = fs::symlink_status(segments, error);
    if (status.type() == fs::file_type::not_found) return folders;
    if (fs::is_symlink(status) || !resolves_directly_inside(segments, session_dir)) {
        throw Error("Recording segments must remain inside this session");
    }
    if (!fs::is_directory(status)) return folders;
    std::vector<fs::path> segment_folders;
    for (const auto& entry : fs::directory_iterator(segments)) {
        // Tested before is_directory, which follows links and would take a linked folder for a
        // real one.
        if (entry.is_symlink()) throw Error("Recording segment is outside this session");
        if (!entry.is_directory()) continue;
        if (!resolves_within(entry.path(), session_dir)) throw Error("Recording segment is outside this session");
        segment_folders.push_back(entry.path());
    }
    std::sort(segment_folders.begin(), segment_folders.end());
    folders.insert(folders.end(), segment_folders.begin(), segment_folders.end());
    return folders;
}

std::vector<fs::path> collect_recording_files(const fs::path& data_dir, const fs::path& session_dir) {
    if (is_symlink_entry(session_dir) || !resolves_within(session_dir, data_dir)) throw Error(OUTSIDE_SESSION);
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(session_dir, error))) return {};
    std::vector<fs::path> files;
    for (const auto& folder : recording_folders(session_dir)) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            // Names are filtered first, so a link with an unrelated name is ignored, while a link
            // with a recording name stops the whole listing.
            if (!is_recording_name(entry.path().filename().string())) continue;
            if (entry.is_symlink()) throw Error(OUTSIDE_SESSION);
            if (!entry.is_regular_file()) continue;
            if (!resolves_within(entry.path(), session_dir)) throw Error(OUTSIDE_SESSION);
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<fs::path> collect_reextraction_folders(const fs::path& session_dir) {
    const fs::path derived = session_dir / REANALYSIS_FOLDER;
    std::error_code error;
    const fs::file_status status = fs::symlink_status(derived, error);
    if (status.type() == fs::file_type::not_found) return {};
    if (fs::is_symlink(status) || !resolves_directly_inside(derived, session_dir)) throw Error(OUTSIDE_SESSION);
    if (!fs::is_directory(status)) return {};
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(derived)) {
        if (!entry.path().filename().string().starts_with(REEXTRACTION_PREFIX)) continue;
        if (entry.is_symlink() || !resolves_within(entry.path(), session_dir)) throw Error(OUTSIDE_SESSION);
        // A plain file that carries the prefix is skipped, not refused.
        if (entry.is_directory()) folders.push_back(entry.path());
    }
    std::sort(folders.begin(), folders.end());
    return folders;
}

}  // namespace tavrin
