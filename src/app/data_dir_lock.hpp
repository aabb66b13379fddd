#pragma once

#include <QLockFile>

#include <filesystem>
#include <memory>
#include <string>

namespace tavrin {

inline constexpr const char* kDataDirInUseMessage =
    "Another Tavrin window is already using this data directory. Close it or select a different --data-dir.";

// The single-instance lock on a data directory (settings/application.lock), tried once without
// waiting. Every mode takes it before it writes anything there; it is held until the process
// ends. A lock whose process is gone is stale and taken over.
struct DataDirLock {
    std::unique_ptr<QLockFile> lock;  // held when the lock was taken
    std::string refusal;              // otherwise why not, as one sentence
};
DataDirLock lock_data_directory(const std::filesystem::path& data_dir);

// Why a data directory cannot be locked when the system refuses to write there, from the
// system's error number: a read-only file system, a full disk, or the system's own words.
std::string unwritable_data_dir_sentence(const std::filesystem::path& data_dir, int error_number);

}  // namespace tavrin
