/*
 * Turns export problems into one-sentence errors, by trying out the target folder with a real
 * temporary file and by asking the store for the session once more.
 */
#include "research/export_target.hpp"

#include "core/error.hpp"
#include "core/random.hpp"
#include "storage/research_store.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tavrin {

namespace fs = std::filesystem;

void require_writable_file(const fs::path& path) {
    const std::string name = path.string();
    // With an error code these filesystem queries return false instead of throwing, so a path that
    // cannot be examined ends in one of the messages below.
    std::error_code error;
    if (path.empty()) throw Error("Choose a file to export to.");
    if (fs::is_directory(path, error)) throw Error("Cannot write " + name + ": it is a folder.");
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    if (!fs::is_directory(folder, error)) throw Error("Cannot write " + name + ": the folder " + folder.string() + " does not exist.");
    if (fs::exists(path, error) && ::access(path.c_str(), W_OK) != 0) {
        throw Error("Cannot write " + name + ": " + std::strerror(errno) + ".");
    }
    // The file is written through a temporary sibling, so the folder must accept a new file.
    const fs::path probe = folder / (".tavrin-write-check-" + random_hex_id());
    // O_EXCL makes the open fail if the name already exists, so the removal below deletes the file
    // created here and not somebody else's.
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw Error("Cannot write " + name + ": " + std::strerror(errno) + ".");
    ::close(fd);
    fs::remove(probe, error);
}

void require_session_still_stored(const ResearchStore& store, const std::string& session_id) {
    try {
        // The returned session is ignored; only whether the lookup throws matters.
        store.session(session_id);
    } catch (const std::exception&) {
        throw Error("Session " + session_id + " was deleted while it was being exported; nothing was written.");
    }
}

}  // namespace tavrin
