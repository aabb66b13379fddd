/*
 * Exercises the NPY reader and writer with fixture files, byte strings built by hand and a Python
 * script that loads what was written. Good input is judged by shape, type and values, while bad
 * input must throw Error with a message that names the reason. parse_npy takes back what
 * serialize_npy produces, so the two check one another in memory. The tests that call write_npy go
 * further: they run /usr/bin/python3 on the files and compare the JSON it prints, so they need
 * that interpreter and the fixture script.
 */
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/npy.hpp"
#include "test_support.hpp"

#include <cmath>
#include <cstdio>
#include <memory>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

using namespace tavrin;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(NpyTest, ReadsEveryTypeNumpyWrites) {
    const auto f32 = read_npy(core_fixture("float32_2x3.npy"));
    EXPECT_EQ(f32.shape(), (std::vector<std::size_t>{2, 3}));
    const auto v = f32.values<float>();
    EXPECT_EQ(v[0], 1.5f);
    EXPECT_EQ(v[1], -2.25f);
    // NaN is unequal to itself, so EXPECT_EQ would fail here even for a correct read.
    EXPECT_TRUE(std::isnan(v[3]));
    EXPECT_TRUE(std::isinf(v[4]));
    // signbit looks at the sign itself: -0.0 == 0.0 holds, so an equality check would miss a sign
    // lost on a zero.
    EXPECT_TRUE(std::signbit(v[5]));

    // A scalar has no extents, and the product of no extents is 1, so one element is still there
    // to read.
    const auto scalar = read_npy(core_fixture("float64_scalar.npy"));
    EXPECT_TRUE(scalar.shape().empty());
    EXPECT_EQ(scalar.values<double>()[0], 3.141592653589793);

    // The two ends of the int16 range, so a wrong sign or width shows up.
    EXPECT_THAT(read_npy(core_fixture("int16_vector.npy")).values<std::int16_t>(), ElementsAre(-32768, 0, 32767));
    EXPECT_THAT(read_npy(core_fixture("int32_vector.npy")).values<std::int32_t>(), ElementsAre(0, 1, 2, 3, 4));
    // 2^40 needs more than 32 bits; cut to 32 it would read as 0.
    EXPECT_THAT(read_npy(core_fixture("int64_2x2.npy")).values<std::int64_t>(),
                ElementsAre(1, -2, 1LL << 40, -(1LL << 40)));
    EXPECT_THAT(read_npy(core_fixture("bool_vector.npy")).values<bool>(), ElementsAre(true, false, true));
    const auto empty = read_npy(core_fixture("uint8_empty.npy"));
    // The extent 4 has to survive although 0 * 4 leaves no elements.
    EXPECT_EQ(empty.shape(), (std::vector<std::size_t>{0, 4}));
    EXPECT_EQ(empty.element_count(), 0u);
    EXPECT_THAT(read_npy(core_fixture("float32_v2.npy")).values<float>(), ElementsAre(1.0f, 2.0f));
    EXPECT_THAT(read_npy(core_fixture("float32_v3.npy")).values<float>(), ElementsAre(4.0f, 5.0f));
}

TEST(NpyTest, RefusesLayoutsItCannotRepresent) {
    // The second string is a fragment of the expected message, so a file refused for some other
    // reason still fails the test.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"object.npy", "object arrays"},
        {"big_endian.npy", "big-endian"},
        {"fortran.npy", "Fortran"},
    };
    // ADD_FAILURE and EXPECT_THAT do not end the test, so one bad case does not hide those after
    // it.
    for (const auto& [file, reason] : cases) {
        try {
            read_npy(core_fixture(file));
            ADD_FAILURE() << file << " was accepted";
        } catch (const Error& error) {
            EXPECT_THAT(error.what(), HasSubstr(reason)) << file;
        }
    }
}

TEST(NpyTest, RoundTripsBytesExactly) {
    const std::vector<float> values{0.1f, -7.0f, std::nanf(""), 1e30f, 0.0f, 42.0f};
    const auto array = NpyArray::from(values, {2, 3});
    const auto back = parse_npy(serialize_npy(array));
    EXPECT_EQ(back.shape(), array.shape());
    // Bytes are compared rather than floats, because the NaN at index 2 would differ from itself
    // even after an exact round trip.
    EXPECT_EQ(back.bytes(), array.bytes());
    EXPECT_EQ(serialize_npy(array).size() % 64, 24u);  // header padded to 64, data is 24 bytes
    // One value with an empty shape is a scalar, which must not come back as a vector of length 1.
    const auto scalar = parse_npy(serialize_npy(NpyArray::from(std::vector<std::int64_t>{9}, {})));
    EXPECT_TRUE(scalar.shape().empty());
    EXPECT_EQ(scalar.values<std::int64_t>()[0], 9);
}

TEST(NpyTest, HostileBytesGiveClearErrors) {
    const std::string good = serialize_npy(NpyArray::from(std::vector<double>{1, 2, 3, 4}, {4}));
    // Builds a version 1.0 file around any header text, so a case can lie in its header while
    // magic, length and padding stay correct. The data is data_bytes zeros, whatever the header
    // claims.
    auto with_header = [](const std::string& header, std::size_t data_bytes) {
        std::string text = header;
        // The 10 bytes are magic (6), version (2) and length (2); the 1 is the newline. A header
        // of 60 characters makes 71, which is 7 over 64, so 57 spaces bring the total to 128. The
        // outer % 64 adds none when the sum is already a multiple.
        text.append((64 - (10 + text.size() + 1) % 64) % 64, ' ');
        text.push_back('\n');
        // The explicit length 8 keeps the zero byte of the version; without it the string would
        // end at 7 bytes.
        std::string out = std::string("\x93NUMPY\x01\x00", 8);
        // The length is stored low byte first: 118 becomes 0x76 0x00.
        out.push_back(static_cast<char>(text.size() & 0xFF));
        out.push_back(static_cast<char>(text.size() >> 8));
        return out + text + std::string(data_bytes, '\0');
    };
    // Bytes 8 and 9 hold the header length. FF 7F reads as 0x7FFF, or 32767, far beyond the end of
    // this small file.
    std::string past_end = good;
    past_end[8] = '\xFF';
    past_end[9] = '\x7F';
    // The eight data bytes match the one double promised, so the accented key is the sole reason
    // to refuse this.
    std::string non_ascii = with_header("{'descr': '<f8', 'fortran_order': False, 'shape': (1,), 'x\xc3\xa9': 1}", 8);
    // Pairs of input and expected message fragment. The cuts of the good file end inside the
    // length field, inside the header and one byte short of the 32 data bytes. A million doubles
    // with 16 bytes behind them count as truncated, not too large, since 8 MB is within the limit.
    // The last case appends 0x07, which is neither of the boolean values 0 and 1.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", "magic"},
        {"not an array at all", "magic"},
        {good.substr(0, 9), "truncated"},
        {good.substr(0, 40), "header length"},
        {good.substr(0, good.size() - 1), "truncated"},
        {past_end, "header length"},
        {non_ascii, "not ASCII"},
        {with_header("{'descr': '<f8', 'fortran_order': False, 'shape': (4000000000, 4000000000, 4000000000), }", 0), "too large"},
        {with_header("{'descr': '<f8', 'fortran_order': False, 'shape': (99999999999999999999999,), }", 0), "too large"},
        // Extents of 2^31 or more, even in an array of no elements.
        {with_header("{'descr': '<f8', 'fortran_order': False, 'shape': (0, 18446744073709551615), }", 0), "shape entry is too large"},
        {with_header("{'descr': '|u1', 'fortran_order': False, 'shape': (2147483648,), }", 0), "shape entry is too large"},
        // 16 GiB promised: refused by the header, before a byte of data is read.
        {with_header("{'descr': '<f8', 'fortran_order': False, 'shape': (2147483647,), }", 0), "array is too large"},
        // Three extents of 2^22 whose product wraps past 2^64 to zero bytes: refused before allocating.
        {with_header("{'descr': '<f4', 'fortran_order': False, 'shape': (4194304, 4194304, 4194304), }", 0), "array is too large"},
        {with_header("{'descr': '<f8', 'fortran_order': False, 'shape': (1000000,), }", 16), "truncated"},
        {with_header("{'descr': '<c16', 'fortran_order': False, 'shape': (1,), }", 16), "unsupported element type"},
        {with_header("{'descr': '<f8', 'shape': (1,), }", 8), "lacks"},
        {with_header("{'descr': '<f8', 'fortran_order': maybe, 'shape': (1,), }", 8), "True or False"},
        {with_header("{'descr': '<f8', 'fortran_order': False, 'shape': (1,", 8), "expected"},
        {with_header("{'descr': '|b1', 'fortran_order': False, 'shape': (1,), }", 0) + "\x07", "boolean"},
    };
    // Failures name the index, since many inputs are binary and would not print usefully.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        try {
            parse_npy(cases[i].first);
            ADD_FAILURE() << "case " << i << " was accepted";
        } catch (const Error& error) {
            EXPECT_THAT(error.what(), HasSubstr(cases[i].second)) << "case " << i;
        }
    }
}

// 2147483647 is 2^31 - 1, one less than the smallest extent refused above. The leading 0 makes the
// product zero, so the file needs no data and the extent check is tested by itself.
TEST(NpyTest, LargestExtentIsAcceptedInAnEmptyArray) {
    std::string text = "{'descr': '<f4', 'fortran_order': False, 'shape': (0, 2147483647), }";
    // The text has 68 characters: 68 + 11 is 79, so 49 spaces and the newline make it 118, and the
    // whole header 128 bytes.
    text.append((64 - (10 + text.size() + 1) % 64) % 64, ' ');
    text.push_back('\n');
    const std::string bytes = std::string("\x93NUMPY\x01\x00", 8) + static_cast<char>(text.size() & 0xFF) +
                              static_cast<char>(text.size() >> 8) + text;
    const NpyArray array = parse_npy(bytes);
    EXPECT_EQ(array.shape(), (std::vector<std::size_t>{0, 2147483647}));
    EXPECT_EQ(array.element_count(), 0u);
}

TEST(NpyTest, NumpyReadsWhatWeWrite) {
    TempDir dir;
    write_npy(dir / "a.npy", NpyArray::from(std::vector<float>{1.25f, -3.5f, 8.0f, 0.0f}, {2, 2}));
    write_npy(dir / "b.npy", NpyArray::from(std::vector<std::uint8_t>{7}, {}));
    write_npy(dir / "c.npy", NpyArray::from(std::vector<std::int16_t>{-5, 5}, {2}));
    // The script keys its JSON by the paths given here, so the lookups below must build the same
    // strings.
    const std::string command = "/usr/bin/python3 " + core_fixture("check_tavrin_arrays.py").string() + " " +
                                (dir / "a.npy").string() + " " + (dir / "b.npy").string() + " " + (dir / "c.npy").string();
    // pclose as the deleter closes the pipe and waits for the child on any way out of the test, a
    // failed assertion included.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    ASSERT_TRUE(pipe);
    std::string output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) output.append(buffer, n);
    const auto parsed = nlohmann::json::parse(output);
    const auto& a = parsed[(dir / "a.npy").string()];
    EXPECT_EQ(a["dtype"], "<f4");
    EXPECT_EQ(a["shape"], nlohmann::json({2, 2}));
    // Values come back as one flat list in row order, whatever the shape.
    EXPECT_EQ(a["values"], nlohmann::json({1.25, -3.5, 8.0, 0.0}));
    const auto& b = parsed[(dir / "b.npy").string()];
    EXPECT_EQ(b["dtype"], "|u1");
    // A scalar reports an empty shape, yet its values are still a list of one.
    EXPECT_EQ(b["shape"], nlohmann::json::array());
    EXPECT_EQ(b["values"], nlohmann::json({7}));
    EXPECT_EQ(parsed[(dir / "c.npy").string()]["values"], nlohmann::json({-5, 5}));
}

TEST(NpyTest, TextArraysRoundTripAndNumpyReadsThem) {
    const std::vector<std::string> texts{"face_lost;low_light", "", "café", "x\xff"};
    const NpyArray array = NpyArray::texts(texts);
    // The width is that of the longest text, "face_lost;low_light", which has 19 characters.
    EXPECT_EQ(array.descr(), "<U19");
    EXPECT_EQ(array.shape(), (std::vector<std::size_t>{4}));
    const NpyArray back = parse_npy(serialize_npy(array));
    EXPECT_EQ(back.dtype(), DType::Unicode);
    // The lone 0xFF is not UTF-8 and becomes U+FFFD, written EF BF BD; the x before it is kept.
    // Empty texts keep their place.
    EXPECT_EQ(back.texts(), (std::vector<std::string>{"face_lost;low_light", "", "café", "x\xEF\xBF\xBD"}));
    // Text has no numeric reading, so both the conversion and a typed view must throw.
    EXPECT_THROW(back.to_float64(), Error);
    EXPECT_THROW(back.values<float>(), Error);
    EXPECT_EQ(NpyArray::texts({"", ""}).descr(), "<U1");  // numpy's narrowest text type

    TempDir dir;
    write_npy(dir / "flags.npy", array);
    const std::string command =
        "/usr/bin/python3 " + core_fixture("check_tavrin_arrays.py").string() + " " + (dir / "flags.npy").string();
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    ASSERT_TRUE(pipe);
    std::string output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) output.append(buffer, n);
    const auto parsed = nlohmann::json::parse(output)[(dir / "flags.npy").string()];
    EXPECT_EQ(parsed["dtype"], "<U19");
    EXPECT_EQ(parsed["values"], nlohmann::json({"face_lost;low_light", "", "café", "x\xEF\xBF\xBD"}));

    std::string surrogate = serialize_npy(NpyArray::texts({"a"}));
    // A <U1 element is four bytes, low byte first, and here it is the whole data. 00 D8 00 00 is
    // 0xD800, a surrogate and so not a character on its own.
    surrogate.replace(surrogate.size() - 4, 4, std::string("\x00\xD8\x00\x00", 4));
    EXPECT_THROW(parse_npy(surrogate), Error);
}
