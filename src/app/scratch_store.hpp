#pragma once

#include <filesystem>

namespace tavrin {

// A private temporary data directory inside the real one (cache/self-test-{id}) where a self-test
// keeps its participant, sessions, models and fixture video, so the research record never holds
// them. Removed when the self-test ends; one that a killed run left is removed at the next start.
class ScratchStore {
public:
    explicit ScratchStore(const std::filesystem::path& data_dir);
    ~ScratchStore();
    ScratchStore(const ScratchStore&) = delete;
    ScratchStore& operator=(const ScratchStore&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path data_dir_;
    std::filesystem::path path_;
};

// Removes the scratch folders of self-tests that did not end (killed). Called at start-up with the
// data directory's lock held, so none of them belongs to a running self-test.
void remove_abandoned_scratch_stores(const std::filesystem::path& data_dir);

}  // namespace tavrin
