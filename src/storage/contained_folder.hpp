#pragma once

#include <filesystem>

namespace tavrin {

// Checked before each write into a folder of the data directory: the folder must exist, must not
// be a link and must lie inside `data_dir` once links are resolved; otherwise the write is refused
// with "Refusing to write outside the application data directory".
void require_folder_inside(const std::filesystem::path& folder, const std::filesystem::path& data_dir);

}  // namespace tavrin
