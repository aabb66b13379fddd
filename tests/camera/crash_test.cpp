// A recording process killed at random moments leaves files that read back line by line.
#include "core/json.hpp"
#include "core/random.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

// POSIX leaves it to the program to declare this variable; it passes the test's environment on to
// the child.
extern char** environ;

namespace tavrin {
namespace {

struct LineFileContents {
    std::vector<Json> rows;
    bool torn_tail = false;
};

// Every finished line must parse; only an unfinished last line may be torn.
LineFileContents read_after_crash(const std::filesystem::path& file) {
    LineFileContents contents;
    std::ifstream in(file, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    std::size_t start = 0;
    // For "1\n2\n3" the start moves from 0 to 2 to 4, which gives the rows 1 and 2 and a torn tail
    // for the 3. A file that ends in a newline, or is empty, has no torn tail.
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            contents.torn_tail = true;
            break;
        }
        // A finished line that does not parse throws here, and that fails the test.
        contents.rows.push_back(Json::parse(text.substr(start, end - start)));
        start = end + 1;
    }
    return contents;
}

pid_t spawn_child(const std::filesystem::path& folder, int frames_before_close) {
    const std::string executable = RECORDING_CHILD;
    const std::string folder_text = folder.string();
    const std::string count_text = std::to_string(frames_before_close);
    char* argv[] = {const_cast<char*>(executable.c_str()), const_cast<char*>(folder_text.c_str()),
                    const_cast<char*>(count_text.c_str()), nullptr};
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno. The strings behind argv stay
    // alive until it returns.
    if (posix_spawn(&pid, executable.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    return pid;
}

TEST(RecordingCrash, KilledAtRandomMomentsLeavesReadableLinesAndNoHalfManifest) {
    TempDir dir;
    // The fixed seed repeats the same frame counts and delays, though where each kill lands still
    // depends on the machine.
    Random random(20'240'614);
    int closed_runs = 0;
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const auto folder = dir / ("run-" + std::to_string(run));
        const pid_t child = spawn_child(folder, static_cast<int>(random.integers(1, 25)));
        ASSERT_GT(child, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(random.integers(50, 2500)));
        // A child that has already ended stays a zombie until waitpid, so the kill succeeds for it
        // as well.
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);

        if (!std::filesystem::exists(folder / "frame_timestamps.jsonl")) continue;  // killed before opening
        const LineFileContents ledger = read_after_crash(folder / "frame_timestamps.jsonl");
        for (std::size_t n = 0; n < ledger.rows.size(); ++n) {
            EXPECT_EQ(ledger.rows[n]["video_index"], n);
            // Every second captured frame is recorded, so row 3 must carry sequence 6. A lost or
            // repeated row breaks both numbers.
            EXPECT_EQ(ledger.rows[n]["capture_sequence"], 2 * n);
        }
        const LineFileContents samples = read_after_crash(folder / "feature_samples.jsonl");
        for (const Json& row : samples.rows) EXPECT_EQ(row["values"].size(), 189u);

        const auto manifest_path = folder / "recording.json";
        // A manifest marks a closed recording. It must then parse as a whole, its counts must
        // match the files, and neither file may end in a torn line.
        if (std::filesystem::exists(manifest_path)) {
            ++closed_runs;
            std::ifstream in(manifest_path);
            const Json manifest = Json::parse(in);
            EXPECT_EQ(manifest["frame_count"], ledger.rows.size());
            EXPECT_EQ(manifest["sample_count"], samples.rows.size());
            EXPECT_FALSE(ledger.torn_tail || samples.torn_tail);
        }
    }
    // Printed and not checked, because the number depends on timing.
    std::cout << closed_runs << " of 20 runs were killed after closing\n";
}

}  // namespace
}  // namespace tavrin
