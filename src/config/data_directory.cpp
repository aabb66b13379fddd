/*
 * Decides whether a folder may hold the data and records that decision as a marker file inside it.
 * Adoption sorts the folder by its state, and each newly accepted case ends by writing the marker,
 * so the next start returns early. What matches no accepted case ends in an Error.
 */
#include "config/data_directory.hpp"

#include "core/error.hpp"
#include "core/files.hpp"

namespace tavrin {

namespace fs = std::filesystem;

namespace {

constexpr const char* kMarkerText =
    "This folder is a Tavrin data directory. Tavrin deletes inside it only what it created itself.\n";

// A folder that cannot be listed counts as not empty, which leads towards refusal rather than
// adoption.
bool is_empty_folder(const fs::path& folder) {
    std::error_code error;
    return fs::is_empty(folder, error) && !error;
}

// The link itself is examined, not its target, so even a dangling link at this path counts as a
// database.
bool holds_tavrin_database(const fs::path& data_dir) {
    std::error_code error;
    return fs::exists(fs::symlink_status(data_dir / "database" / "tavrin.sqlite", error));
}

void mark(const fs::path& data_dir) { write_file_atomic(data_dir / DATA_DIR_MARKER, kMarkerText); }

}  // namespace

bool is_marked_data_directory(const fs::path& data_dir) {
    std::error_code error;
    return fs::is_regular_file(fs::symlink_status(data_dir / DATA_DIR_MARKER, error));
}

void adopt_data_directory(const fs::path& data_dir) {
    std::error_code error;
    const fs::file_status status = fs::status(data_dir, error);
    // Tested before `error`, because looking up a missing path can set the error code as well.
    if (status.type() == fs::file_type::not_found) {
        create_private_directories(data_dir);
        mark(data_dir);
        return;
    }
    if (error) throw Error("The data directory " + data_dir.string() + " cannot be used: " + error.message() + ".");
    if (!fs::is_directory(status)) {
        throw Error("The data directory " + data_dir.string() + " is not a folder.");
    }
    // Returning here leaves the permissions of a marked folder as they are.
    if (is_marked_data_directory(data_dir)) return;
    if (is_empty_folder(data_dir)) {
        // An empty folder chosen for the data becomes private like one Tavrin created.
        fs::permissions(data_dir, fs::perms::owner_all, fs::perm_options::replace, error);
        mark(data_dir);
        return;
    }
    if (holds_tavrin_database(data_dir)) {
        mark(data_dir);
        return;
    }
    throw Error("The folder " + data_dir.string() +
                " is not empty and is not a Tavrin data directory; choose an empty folder or an existing "
                "Tavrin data directory.");
}

}  // namespace tavrin
