/*
 * Ties a uniquely named folder under cache to the lifetime of an object: the constructor creates
 * it and the destructor removes it. The start-up sweep finds leftovers by the shared name prefix
 * and removes them through the same helper.
 */
#include "app/scratch_store.hpp"

#include "config/log.hpp"
#include "core/files.hpp"
#include "core/random.hpp"
#include "storage/safe_removal.hpp"

#include <string>
#include <system_error>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

constexpr const char* kScratchPrefix = "self-test-";

// Logs a failure instead of throwing: the destructor calls this, and an exception leaving it would
// end the process.
void remove_scratch(const fs::path& data_dir, const fs::path& scratch) {
    try {
        SafeRemover(data_dir).remove(scratch);
    } catch (const std::exception& error) {
        Logger().exception("A self-test scratch folder could not be removed", error);
    }
}

}  // namespace

ScratchStore::ScratchStore(const fs::path& data_dir)
    : data_dir_(data_dir), path_(data_dir / "cache" / (kScratchPrefix + random_hex_id())) {
    create_private_directories(data_dir / "cache");
    create_private_directory(path_);
}

ScratchStore::~ScratchStore() { remove_scratch(data_dir_, path_); }

void remove_abandoned_scratch_stores(const fs::path& data_dir) {
    std::error_code missing;
    // With the error code, a cache folder that does not exist gives an empty loop instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(data_dir / "cache", missing)) {
        if (!entry.path().filename().string().starts_with(kScratchPrefix)) continue;
        Logger().info("Removing the scratch folder of a self-test that did not end: " + entry.path().filename().string());
        remove_scratch(data_dir, entry.path());
    }
}

}  // namespace tavrin
