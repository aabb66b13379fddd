#include "core/error.hpp"
#include "core/files.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <thread>

using namespace tavrin;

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
    std::thread first([&] { for (int i = 0; i < 50; ++i) write_file_atomic(dir / "x", a); });
    std::thread second([&] { for (int i = 0; i < 50; ++i) write_file_atomic(dir / "x", b); });
    for (int i = 0; i < 50; ++i) {
        std::string seen;
        try {
            seen = read_file(dir / "x");
        } catch (const Error&) {
            continue;  // not written yet
        }
        EXPECT_TRUE(seen == a || seen == b);
    }
    first.join();
    second.join();
}

TEST(FilesTest, ReadFileRefusesOversizedAndMissingFiles) {
    TempDir dir;
    write_file_atomic(dir / "big", std::string(100, 'x'));
    EXPECT_THROW(read_file(dir / "big", 99), Error);
    EXPECT_THROW(read_file(dir / "nope"), Error);
}
