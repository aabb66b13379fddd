/*
 * Checks which folders adopt_data_directory accepts as a data directory: absent or empty ones,
 * ones already marked, and ones holding the expected database file. Accepted folders gain a marker
 * file, and the fresh and empty ones are also checked for owner-only permissions. Other non-empty
 * folders are refused with an Error and must stay untouched, whether adoption is called directly
 * or through the AppConfig constructor.
 */
#include "config/app_config.hpp"
#include "config/data_directory.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <sys/stat.h>

#include <functional>

using namespace tavrin;
namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace {

mode_t mode_of(const fs::path& path) {
    // st_mode also carries the file type, so the mask keeps just the permission bits together with
    // setuid, setgid and sticky.
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

}  // namespace

TEST(DataDirectoryTest, FreshAndEmptyFoldersBecomePrivateMarkedDataDirectories) {
    TempDir dir;
    // The parent folder does not exist either, so adoption has to create both levels.
    adopt_data_directory(dir / "fresh" / "data");
    EXPECT_TRUE(is_marked_data_directory(dir / "fresh" / "data"));
    EXPECT_EQ(mode_of(dir / "fresh" / "data"), 0700u);
    EXPECT_EQ(mode_of(dir / "fresh" / "data" / DATA_DIR_MARKER), 0600u);

    fs::create_directories(dir / "empty");
    // Opened to everybody first, so the 0700 seen below can only come from adoption.
    fs::permissions(dir / "empty", fs::perms::all);
    adopt_data_directory(dir / "empty");
    EXPECT_TRUE(is_marked_data_directory(dir / "empty"));
    EXPECT_EQ(mode_of(dir / "empty"), 0700u);
    adopt_data_directory(dir / "empty");  // a marked folder is simply used
}

TEST(DataDirectoryTest, AnEarlierBuildsDataDirectoryIsRecognisedByItsDatabase) {
    TempDir dir;
    fs::create_directories(dir / "old" / "database");
    fs::create_directories(dir / "old" / "logs");
    // An empty file is enough: the path is what identifies the folder, not the contents of the
    // database.
    write_file_atomic(dir / "old" / "database" / "tavrin.sqlite", "");
    adopt_data_directory(dir / "old");
    EXPECT_TRUE(is_marked_data_directory(dir / "old"));
}

TEST(DataDirectoryTest, AnyOtherFolderIsRefusedByNameAndLeftAlone) {
    TempDir dir;
    fs::create_directories(dir / "documents" / "settings");
    write_file_atomic(dir / "documents" / "thesis.txt", "mine");
    // Folders named like ours, and a database folder without our database, are not our folder:
    // adopting it would let "Delete all" empty the user's exports, models and cache.
    for (const char* folder : {"database", "exports", "models", "cache"}) fs::create_directories(dir / "lookalike" / folder);
    write_file_atomic(dir / "lookalike" / "exports" / "results.csv", "mine");
    for (const char* folder : {"documents", "lookalike"}) {
        for (const auto& adopt : {std::function<void()>([&] { adopt_data_directory(dir / folder); }),
                                  std::function<void()>([&] { AppConfig config(dir / folder); })}) {
            try {
                adopt();
                ADD_FAILURE() << folder << " was adopted";
            } catch (const Error& error) {
                EXPECT_THAT(error.what(), HasSubstr("The folder " + (dir / folder).string() + " is not empty"));
            }
        }
        EXPECT_FALSE(is_marked_data_directory(dir / folder)) << folder;
    }
    // The two entries are settings and thesis.txt. A marker or a new subfolder left behind by the
    // refusal would raise the count.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "documents"), fs::directory_iterator()), 2);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "lookalike"), fs::directory_iterator()), 4);
    EXPECT_EQ(read_file(dir / "lookalike" / "exports" / "results.csv"), "mine");
}
