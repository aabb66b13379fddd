/*
 * Checks the file operations beneath append-only line files: appending whole lines or nothing,
 * trimming an unfinished last line, finding the last whole one, and refusing to reuse an existing
 * file. The write call is a parameter of append_whole_lines, so a FillingDisk can stand in for
 * system_write and run out of space at a chosen byte.
 */
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/line_file_io.hpp"
#include "support/filling_disk.hpp"
#include "test_support.hpp"

#include <gmock/gmock.h>
#include <unistd.h>

using namespace tavrin;
using tavrin::testing::FillingDisk;
using ::testing::HasSubstr;

namespace {

// An open line file closed at the end of the test.
struct OpenLineFile {
    explicit OpenLineFile(const std::filesystem::path& path) : path(path), fd(open_line_file(path)) {}
    ~OpenLineFile() { ::close(fd); }
    std::filesystem::path path;
    // Owned by this object and closed once in the destructor, so it must not be copied.
    int fd;
};

}  // namespace

TEST(LineFileIo, AShortWriteOnAFullDiskLeavesTheFileAsItWas) {
    TempDir dir;
    OpenLineFile file(dir / "lines.jsonl");
    append_whole_lines(file.fd, "{\"a\":1}\n", file.path, system_write());
    // Room for five more bytes: the second line would be cut after them.
    const FillingDisk disk = FillingDisk::after_bytes(5);
    try {
        append_whole_lines(file.fd, "{\"b\":2}\n{\"c\":3}\n", file.path, disk.call());
        FAIL() << "a write past the disk's space succeeded";
    } catch (const Error& error) {
        EXPECT_THAT(error.what(), HasSubstr("lines.jsonl: No space left on device"));
    }
    // Both new lines are eight bytes long and only five bytes fitted, so even that partial text
    // must be gone again.
    EXPECT_EQ(read_file(file.path), "{\"a\":1}\n");
    // The same descriptor stays usable, and the next line must directly follow the old one without
    // a gap.
    append_whole_lines(file.fd, "{\"d\":4}\n", file.path, system_write());
    EXPECT_EQ(read_file(file.path), "{\"a\":1}\n{\"d\":4}\n");
}

TEST(LineFileIo, ACutLastLineIsTrimmedAndTheLastWholeLineFound) {
    TempDir dir;
    const std::string long_line(10000, 'x');  // longer than one backward read
    struct Case {
        std::string text;
        std::string kept;
        std::optional<std::string> last;
    };
    const Case cases[] = {
        {"", "", std::nullopt},
        {"cut", "", std::nullopt},
        {"one\n", "one\n", "one"},
        {"one\ntwo\nthr", "one\ntwo\n", "two"},
        {"one\n" + long_line + "\n" + long_line, "one\n" + long_line + "\n", long_line},
        {long_line + "\n", long_line + "\n", long_line},
    };
    int number = 0;
    for (const Case& c : cases) {
        const auto path = dir / ("case" + std::to_string(number++));
        write_file_atomic(path, c.text);
        OpenLineFile file(path);
        // The result is the number of bytes removed: "one\ntwo\nthr" has 11 bytes, 8 are kept, so
        // 3 is expected.
        EXPECT_EQ(trim_cut_line(file.fd, path), c.text.size() - c.kept.size());
        EXPECT_EQ(read_file(path), c.kept);
        // The line comes back without its newline, and there is no value when trimming leaves the
        // file empty.
        EXPECT_EQ(last_whole_line(file.fd, path), c.last);
    }
}

TEST(LineFileIo, ANewFileIsRefusedWhenOneIsThere) {
    TempDir dir;
    ::close(open_line_file(dir / "lines", /*must_be_new=*/true));
    EXPECT_THROW(open_line_file(dir / "lines", /*must_be_new=*/true), Error);
}
