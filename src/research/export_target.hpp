#pragma once

#include <filesystem>
#include <string>

namespace tavrin {

// Checks, before any long work, that a file can be written at `path`: not a folder, its folder
// exists and accepts a new file, and an existing file there may be replaced. Throws tavrin::Error
// with one sentence otherwise. Nothing is left behind.
void require_writable_file(const std::filesystem::path& path);

class ResearchStore;

// Throws tavrin::Error("Session {id} was deleted while it was being exported; nothing was written.")
// when the store no longer has the session. Exports call it after reading, before writing.
void require_session_still_stored(const ResearchStore& store, const std::string& session_id);

}  // namespace tavrin
