#include "core/error.hpp"
#include "core/files.hpp"
#include "core/line_file_io.hpp"
#include "test_support.hpp"

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace tavrin;
using ::testing::HasSubstr;

namespace {

mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Runs the test body with a permissive umask, so only the code under test can make a file private.
class OpenUmask {
public:
    OpenUmask() : previous_(::umask(0)) {}
    ~OpenUmask() { ::umask(previous_); }

private:
    mode_t previous_;
};

}  // namespace

TEST(FilesTest, AtomicReplacementLeavesOnlyTheWholeNewFile) {
    TempDir dir;
    write_file_atomic(dir / "a.json", "old");
    write_file_atomic(dir / "a.json", "new contents");
    EXPECT_EQ(read_file(dir / "a.json"), "new contents");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    EXPECT_THROW(write_file_atomic(dir / "missing-folder" / "a.json", "x"), Error);
    EXPECT_EQ(read_file(dir / "a.json"), "new contents");
}

TEST(FilesTest, ConcurrentWritersNeverLeaveAMixedFile) {
    TempDir dir;
    const std::string a(100000, 'a'), b(100000, 'b');
    write_file_atomic(dir / "x", a);  // the reader below starts with a whole file to read
    std::atomic<int> writers_running{2};
    auto writer = [&](const std::string& contents) {
        for (int i = 0; i < 50; ++i) write_file_atomic(dir / "x", contents);
        --writers_running;
    };
    std::thread first(writer, a);
    std::thread second(writer, b);
    int checked = 0;
    while (writers_running > 0) {
        const std::string seen = read_file(dir / "x");
        EXPECT_TRUE(seen == a || seen == b) << "a read saw " << seen.size() << " mixed bytes";
        ++checked;
    }
    first.join();
    second.join();
    // Each replacement syncs to disk, so the reader gets many turns while the writers work.
    EXPECT_GE(checked, 20);
}

TEST(FilesTest, ReadFileRefusesOversizedMissingAndNonRegularFiles) {
    TempDir dir;
    write_file_atomic(dir / "big", std::string(100, 'x'));
    EXPECT_THROW(read_file(dir / "big", 99), Error);
    EXPECT_THROW(read_file(dir / "nope"), Error);
    // A FIFO where a file belongs is refused at once instead of waiting for a writer forever.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    try {
        read_file(dir / "fifo");
        FAIL() << "a FIFO was read";
    } catch (const Error& error) {
        EXPECT_THAT(error.what(), HasSubstr("Not a regular file"));
    }
}

TEST(FilesTest, WrittenFilesAndCreatedFoldersArePrivateWhateverTheUmask) {
    TempDir dir;
    const OpenUmask open_umask;
    const mode_t existing = mode_of(dir.path());
    create_private_directories(dir / "a" / "b" / "c");
    for (const char* folder : {"a", "a/b", "a/b/c"}) EXPECT_EQ(mode_of(dir / folder), 0700u) << folder;
    EXPECT_EQ(mode_of(dir.path()), existing);  // a folder that was there keeps its mode
    write_file_atomic(dir / "a" / "written", "x");
    ::close(open_line_file(dir / "a" / "appended"));
    create_private_file(dir / "a" / "created");
    for (const char* file : {"a/written", "a/appended", "a/created"}) EXPECT_EQ(mode_of(dir / file), 0600u) << file;
    EXPECT_FALSE(create_private_directory(dir / "a"));
    EXPECT_THROW(create_private_directories(dir / "a" / "written" / "below"), Error);
}

TEST(FilesTest, WritesNeverFollowALinkToAnotherFile) {
    TempDir dir;
    write_file_atomic(dir / "outside", "keep");
    std::filesystem::create_symlink(dir / "outside", dir / "link");
    EXPECT_THROW(open_line_file(dir / "link"), Error);
    EXPECT_THROW(read_file_no_follow(dir / "link", 100), Error);
    // Replacing a link replaces the link itself, never what it points to.
    write_file_atomic(dir / "link", "replaced");
    EXPECT_EQ(read_file(dir / "outside"), "keep");
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "link"));
}
