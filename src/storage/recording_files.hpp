#pragma once

#include <filesystem>
#include <vector>

namespace tavrin {

// A session's derived records (re-extracted samples, re-decodings) live in this folder of it;
// re-extracted samples in folders named with this prefix.
inline constexpr const char* REANALYSIS_FOLDER = "reanalysis";
inline constexpr const char* REEXTRACTION_PREFIX = "features_";

// The folders a session's recordings live in: the session folder, then each folder of its
// "recording_segments" in sorted order. Refuses a segments folder that is a link or lies elsewhere
// ("Recording segments must remain inside this session") and a segment folder that is a link or
// resolves out of the session ("Recording segment is outside this session").
std::vector<std::filesystem::path> recording_folders(const std::filesystem::path& session_dir);

// The raw video and replay files of a session: those in the session folder and in each folder of
// its "recording_segments", not deeper, in sorted order. Refuses, before anything is deleted, a
// session folder, segment folder or matching file that is a link or resolves out of the tree.
std::vector<std::filesystem::path> collect_recording_files(const std::filesystem::path& data_dir,
                                                           const std::filesystem::path& session_dir);

// The folders of samples re-extracted from the session's video, in sorted order. They are facial
// data read from the recording, so they go with it. Refuses a reanalysis or re-extraction folder
// that is a link or resolves out of the session ("Recording deletion must stay inside the session
// directory").
std::vector<std::filesystem::path> collect_reextraction_folders(const std::filesystem::path& session_dir);

}  // namespace tavrin
