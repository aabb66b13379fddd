/*
 * Checks archives of named arrays, written and read through files or parsed from memory. An
 * archive is an ordered list of name and array pairs; npz_member finds one by name. Round trips
 * and a Python script prove the good path, while damaged, lying or oversized archives must end in
 * an Error whose text identifies the archive or the member at fault. The last tests pin down the
 * byte limits, which apply to the data a header claims.
 */
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/npz.hpp"
#include "test_support.hpp"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>
#include <zip.h>

using namespace tavrin;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(NpzTest, ReadsStoredAndDeflatedArchivesFromNumpy) {
    // Both fixtures are held to the same contents, so the way a member is compressed must not show
    // in the result.
    for (const char* file : {"stored.npz", "deflated.npz"}) {
        const auto archive = read_npz(core_fixture(file));
        ASSERT_EQ(archive.size(), 2u) << file;
        EXPECT_THAT(npz_member(archive, "times").values<double>(), ElementsAre(0.0, 0.5, 1.0));
        const auto& series = npz_member(archive, "series");
        EXPECT_EQ(series.shape(), (std::vector<std::size_t>{3, 2}));
        // The flat values run row by row: row 0 holds 0 and 1, row 1 holds 2 and 3.
        EXPECT_THAT(series.values<float>(), ElementsAre(0, 1, 2, 3, 4, 5));
    }
}

TEST(NpzTest, RoundTripsInOrderWithBothCompressions) {
    TempDir dir;
    // Besides a plain matrix, this has a scalar too big for 32 bits and an array with no data at
    // all.
    const NpzArchive arrays{
        {"series", NpyArray::from(std::vector<float>(1000, 0.25f), {100, 10})},
        {"onset", NpyArray::from(std::vector<std::int64_t>{123456789012345}, {})},
        {"empty", NpyArray::from(std::vector<double>{}, {0})},
    };
    // Deflate must stay last: both passes write the same path, and the size check after the loop
    // looks at what the second one left.
    for (const auto compression : {NpzCompression::Stored, NpzCompression::Deflate}) {
        write_npz(dir / "w.npz", arrays, compression);
        const auto back = read_npz(dir / "w.npz");
        ASSERT_EQ(back.size(), 3u);
        // Comparing by index also proves that members return in the order they were given.
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(back[i].first, arrays[i].first);
            EXPECT_EQ(back[i].second.bytes(), arrays[i].second.bytes());
            EXPECT_EQ(back[i].second.shape(), arrays[i].second.shape());
        }
    }
    // The 1000 floats take 4000 bytes uncompressed, so a file under 1000 cannot be a stored one.
    EXPECT_LT(std::filesystem::file_size(dir / "w.npz"), 1000u);  // deflated
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no temporaries left
}

TEST(NpzTest, NumpyReadsWhatWeWrite) {
    TempDir dir;
    write_npz(dir / "ours.npz", {{"a", NpyArray::from(std::vector<double>{1.5, 2.5}, {2})},
                                 {"b", NpyArray::from(std::vector<std::int32_t>{-1, 0, 1}, {3})}});
    const std::string command = "/usr/bin/python3 " + core_fixture("check_tavrin_arrays.py").string() + " " +
                                (dir / "ours.npz").string() + " > " + (dir / "out.json").string();
    // The shell's redirect fills out.json, so the file is complete once system returns; a status
    // of 0 means the script finished normally.
    ASSERT_EQ(std::system(command.c_str()), 0);
    const auto parsed = nlohmann::json::parse(read_file(dir / "out.json"));
    // For archives the script keys its report by path, a colon and the member name.
    EXPECT_EQ(parsed[(dir / "ours.npz").string() + ":a"]["values"], nlohmann::json({1.5, 2.5}));
    EXPECT_EQ(parsed[(dir / "ours.npz").string() + ":b"]["dtype"], "<i4");
}

TEST(NpzTest, HostileArchivesGiveClearErrors) {
    TempDir dir;
    write_file_atomic(dir / "garbage.npz", "this is not a zip file at all");
    const std::string good = read_file(core_fixture("stored.npz"));
    // A zip keeps its directory at the end, so the first half of the file has lost it.
    write_file_atomic(dir / "truncated.npz", good.substr(0, good.size() / 2));

    // A member whose header promises far more data than the member holds.
    {
        zip_t* archive = zip_open((dir / "liar.npz").c_str(), ZIP_CREATE | ZIP_TRUNCATE, nullptr);
        // The header claims 1,000,000,000 doubles, or 8,000,000,000 bytes, with 16 bytes behind
        // it.
        std::string header = "{'descr': '<f8', 'fortran_order': False, 'shape': (1000000000,), }";
        header.append((64 - (10 + header.size() + 1) % 64) % 64, ' ');
        header.push_back('\n');
        // libzip does not copy a buffer source, it reads it during zip_close, so these bytes have
        // to outlive that call.
        static std::string member;
        member = std::string("\x93NUMPY\x01\x00", 8) + static_cast<char>(header.size() & 0xFF) +
                 static_cast<char>(header.size() >> 8) + header + std::string(16, '\0');
        // The last argument of zip_source_buffer is 0, which leaves ownership of the memory with
        // the string; libzip must not free it.
        zip_file_add(archive, "x.npy", zip_source_buffer(archive, member.data(), member.size(), 0), 0);
        // The archive reaches the disk here, so this has to come before read_npz below.
        zip_close(archive);
    }
    for (const char* name : {"garbage.npz", "truncated.npz", "liar.npz"}) {
        try {
            read_npz(dir / name);
            ADD_FAILURE() << name << " was accepted";
        } catch (const Error& error) {
            EXPECT_THAT(error.what(), HasSubstr("Invalid NPZ file")) << name;
        }
    }
    EXPECT_THROW(read_npz(dir / "missing.npz"), Error);
    EXPECT_THROW(npz_member(read_npz(core_fixture("stored.npz")), "nope"), Error);
}

TEST(NpzTest, AFlippedBitInAMembersDataFailsItsChecksum) {
    TempDir dir;
    const NpyArray values = NpyArray::from(std::vector<double>{1.5, 2.5, 3.5}, {3});
    // Stored is essential: the payload then lies in the file byte for byte and can be found by
    // searching.
    write_npz(dir / "w.npz", {{"values", values}}, NpzCompression::Stored);
    std::string bytes = read_file(dir / "w.npz");
    const std::string payload = serialize_npy(values);
    const auto at = bytes.find(payload);
    ASSERT_NE(at, std::string::npos);
    // With the low byte first, this is the top byte of 3.5, and 0x40 turns into 0x41. Any bit
    // pattern is a valid double, so the NPY parser cannot notice; the zip checksum can.
    bytes[at + payload.size() - 1] ^= 0x01;  // the last value's last byte: still a valid array
    write_file_atomic(dir / "w.npz", bytes);
    try {
        read_npz(dir / "w.npz");
        FAIL() << "a damaged member was read";
    } catch (const Error& error) {
        EXPECT_THAT(error.what(), HasSubstr("member 'values': it could not be read: CRC error"));
    }
}

TEST(NpzTest, ArchivesReadFromMemoryAsFromFiles) {
    TempDir dir;
    write_npz(dir / "w.npz", {{"a", NpyArray::from(std::vector<double>{1.5, 2.5}, {2})}});
    // The second argument is a label used in error messages, not a path to open, as the
    // "memory.npz" case below shows.
    const auto from_memory = parse_npz(read_file(dir / "w.npz"), "w.npz");
    ASSERT_EQ(from_memory.size(), 1u);
    EXPECT_EQ(from_memory[0].second.bytes(), read_npz(dir / "w.npz")[0].second.bytes());
    try {
        parse_npz("not a zip", "memory.npz");
        FAIL() << "garbage was accepted";
    } catch (const Error& error) {
        EXPECT_THAT(error.what(), HasSubstr("Invalid NPZ file memory.npz"));
    }
}

// bomb.npz (192 bytes, from make_hostile_archives.py): its directory and its NPY header both claim
// 4 GiB for a member that holds only the header.
TEST(NpzTest, SizeClaimsNeverDecideAnAllocation) {
    // Returns the error text, or "accepted" when nothing was thrown, so a missing refusal shows up
    // in the failed comparison.
    const auto refusal = [](const NpzLimits& limits) -> std::string {
        try {
            read_npz(core_fixture("bomb.npz"), limits);
        } catch (const Error& error) {
            return error.what();
        }
        return "accepted";
    };
    // Within the default caps, the 4 GiB claim is refused by the header.
    EXPECT_THAT(refusal({}), HasSubstr("member 'times': Invalid NPY file: array is too large"));
    // With caps that allow it, reading stops where the bytes stop (the buffer grows only with them).
    EXPECT_THAT(refusal({8ull << 30, 8ull << 30}), HasSubstr("member 'times': Invalid NPY file: data is truncated"));
}

TEST(NpzTest, MemberAndArchiveCapsAreEnforced) {
    TempDir dir;
    const NpzArchive arrays{{"a", NpyArray::from(std::vector<double>(1000, 1.0), {1000})},
                            {"b", NpyArray::from(std::vector<double>(1000, 2.0), {1000})}};
    write_npz(dir / "two.npz", arrays);
    // Each array holds 1000 doubles, 8000 bytes, and the two make 16000. The first limit is per
    // member, the second for the archive, and both are inclusive.
    EXPECT_EQ(read_npz(dir / "two.npz", {8000, 16000}).size(), 2u);
    // One byte less on either limit is enough. With 15999 for the archive, 'a' uses 8000 and
    // leaves 7999, so it is 'b' that fails.
    const std::vector<std::pair<NpzLimits, std::string>> cases{
        {{7999, 16000}, "member 'a': Invalid NPY file: array is too large"},
        {{8000, 15999}, "member 'b': Invalid NPY file: array is too large"},
    };
    for (const auto& [limits, reason] : cases) {
        try {
            read_npz(dir / "two.npz", limits);
            ADD_FAILURE() << reason << " was not refused";
        } catch (const Error& error) {
            EXPECT_THAT(error.what(), HasSubstr(reason));
        }
    }
}
