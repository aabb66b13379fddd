/*
 * Throws unless a folder is a real directory inside the data directory; symlink_status looks at
 * the entry itself, so a link to a directory fails too.
 */
#include "storage/contained_folder.hpp"

#include "core/error.hpp"
#include "storage/safe_removal.hpp"

namespace tavrin {

namespace fs = std::filesystem;

void require_folder_inside(const fs::path& folder, const fs::path& data_dir) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(folder, error);
    if (error || !fs::is_directory(status) || !resolves_within(folder, data_dir)) {
        throw Error("Refusing to write outside the application data directory");
    }
}

}  // namespace tavrin
