#pragma once

#include <filesystem>
#include <vector>

namespace tavrin {

// The raw video and replay files of a session: those in the session folder and in each folder of
// its "recording_segments", not deeper, in sorted order. Refuses, before anything is deleted, a
// session folder, segment folder or matching file that is a link or resolves out of the tree.
std::vector<std::filesystem::path> collect_recording_files(const std::filesystem::path& data_dir,
                                                           const std::filesystem::path& session_dir);

}  // namespace tavrin
