/*
 * Guards deletion so that it stays inside one data directory. SafeRemover::check makes the
 * decision; remove and remove_contents both call it before they touch the disk. Paths are resolved
 * first and then compared component by component, so ".." segments and links cannot disguise where
 * a path ends up.
 */
#include "storage/safe_removal.hpp"

#include "core/error.hpp"

#include <algorithm>
#include <vector>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

constexpr const char* REFUSAL = "Refusing deletion outside the application data directory";

// Compares whole components, not characters: /data/app is a prefix of /data/app/x but not of
// /data/application. Equal paths count as a prefix too.
bool is_prefix(const fs::path& prefix, const fs::path& path) {
    auto path_it = path.begin();
    for (auto it = prefix.begin(); it != prefix.end(); ++it, ++path_it) {
        if (path_it == path.end() || *path_it != *it) return false;
    }
    return true;
}

}  // namespace

bool resolves_within(const fs::path& path, const fs::path& folder) {
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(path, error);
    // A path that cannot be resolved counts as outside.
    if (error) return false;
    const fs::path root = fs::weakly_canonical(folder, error);
    if (error) return false;
    return is_prefix(root, resolved);
}

bool is_symlink_entry(const fs::path& path) {
    std::error_code error;
    return fs::is_symlink(fs::symlink_status(path, error));
}

SafeRemover::SafeRemover(fs::path data_dir) : data_dir_(std::move(data_dir)) {}

void SafeRemover::check(const fs::path& path) const {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    // Tested before the error code, which may also be set when the path is missing.
    if (status.type() == fs::file_type::not_found) return;
    if (error || fs::is_symlink(status)) throw Error(REFUSAL);
    const fs::path resolved = fs::weakly_canonical(path, error);
    const fs::path root = fs::weakly_canonical(data_dir_, error);
    // The root is its own prefix, so it has to be excluded separately.
    if (error || resolved == root || !is_prefix(root, resolved)) throw Error(REFUSAL);
}

void SafeRemover::remove(const fs::path& path) const {
    check(path);
    std::error_code error;
    fs::remove_all(path, error);
    if (error) throw Error("Could not delete " + path.string() + ": " + error.message());
}

void SafeRemover::remove_contents(const fs::path& folder) const {
    check(folder);
    std::error_code error;
    // check lets a missing path through, so this is where a missing folder ends the call; a plain
    // file is left alone as well.
    if (!fs::is_directory(fs::symlink_status(folder, error))) return;
    std::vector<fs::path> entries;
    // The listing is finished before anything is deleted, so removal never changes a directory
    // that is still being iterated.
    for (const auto& entry : fs::directory_iterator(folder)) entries.push_back(entry.path());
    std::sort(entries.begin(), entries.end());
    // Every entry is checked before the first one goes, so a single link among them refuses the
    // whole call with nothing deleted.
    for (const auto& entry : entries) check(entry);
    for (const auto& entry : entries) remove(entry);
}

}  // namespace tavrin
