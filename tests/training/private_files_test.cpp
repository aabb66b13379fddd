// A data directory after a session with windows, exports and a trained model: every folder is the
// owner's alone (0700) and every file readable by the owner only (0600), whatever the umask.
#include "storage/research_store.hpp"
#include "support/temp_dir.hpp"
#include "synthetic_trials.hpp"
#include "training/trainer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tavrin {
namespace {

namespace fs = std::filesystem;

// Uses lstat so that a symbolic link is judged itself and not through its target. The 07777 mask
// drops the file type but keeps the setuid, setgid and sticky bits, so a folder with any of those
// set would not equal 0700.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(PrivateFiles, SessionWindowsExportsAndModelAreOwnerOnly) {
    TempDir dir;
    const fs::path data = dir / "data";
    // With a umask of 0 nothing is masked out, so the modes found below come from the creating
    // code. Under a umask of 077, a file created as 0666 would end up 0600 and the test would pass
    // for the wrong reason.
    const mode_t previous = ::umask(0);
    {
        ResearchStore store(data);
        const std::string participant = store.create_participant();
        const std::string session = store.create_session(participant, "calibration", false);
        ResponseWindow window;
        window.times = {0.0, 0.1};
        window.series = MatrixXfR::Zero(2, 3);
        store.save_window(session, 0, window, Json{{"label", 1}});
        store.export_session(session, "json", true);
        const Json result = Trainer(42, 3).train(
            testing::synthetic_sessions(testing::session_names(0, 4), 24, participant), data / "models" / participant,
            [](const std::string&) {});
        ASSERT_TRUE(result.at("model_id").is_string()) << result.dump();
    }
    ::umask(previous);
    int models = 0;
    for (const auto& entry : fs::recursive_directory_iterator(data)) {
        if (entry.is_directory()) {
            EXPECT_EQ(mode_of(entry.path()), 0700u) << entry.path();
        }
        if (entry.is_regular_file()) {
            EXPECT_EQ(mode_of(entry.path()), 0600u) << entry.path();
        }
        // The count keeps the loop from passing on a tree in which training wrote no model.
        models += entry.path().filename() == "response.model" ? 1 : 0;
    }
    EXPECT_EQ(models, 1);
    // The recursive iterator visits what is below its root but not the root, so the data directory
    // needs its own check.
    EXPECT_EQ(mode_of(data), 0700u);
}

}  // namespace
}  // namespace tavrin
