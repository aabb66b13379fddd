#include "nn/flexbuffer_map.hpp"

#include "core/error.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace tavrin::nn {
namespace {

// {"a": 5, "v": [1, 2, 3]} laid out by hand with one-byte widths, as a FlexBuffers builder does.
std::vector<std::uint8_t> small_map() {
    return {
        'a', 0, 'v', 0,          // keys
        3, 1, 2, 3,              // int vector: length, then elements (starts at 5)
        2, 9, 8,                 // key vector: length, offsets back to "a" and "v" (starts at 9)
        2, 1, 2,                 // map prefix: keys offset back to 9, key width, count
        5, 10,                   // values: 5 inline, offset back to the vector at 5 (map starts at 14)
        1 << 2, 11 << 2,         // types: INT, VECTOR_INT
        4, 9 << 2, 1,            // root: offset back to the map, MAP type, root width
    };
}

TEST(FlexMap, ReadsNumbersAndIntegerVectors) {
    const auto bytes = small_map();
    const FlexMap map = FlexMap::parse(bytes.data(), bytes.size());
    EXPECT_EQ(map.number("a"), 5.0);
    EXPECT_EQ(map.integers("v"), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_FALSE(map.contains("b"));
}

TEST(FlexMap, MissingOrWrongKindKeyNamesTheKey) {
    const auto bytes = small_map();
    const FlexMap map = FlexMap::parse(bytes.data(), bytes.size());
    try {
        map.integers("a");
        FAIL() << "expected an error";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "custom operator option \"a\" is missing");
    }
    EXPECT_THROW(map.number("nothing"), Error);
}

TEST(FlexMap, MalformedBytesAreRefusedWithoutReadingOutside) {
    const auto bytes = small_map();
    // Every truncation either fails cleanly or (by chance) parses; none may read past the end.
    for (std::size_t size = 0; size < bytes.size(); ++size) {
        std::vector<std::uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<long>(size));
        try {
            FlexMap::parse(prefix.data(), prefix.size());
        } catch (const Error&) {
        }
    }
    auto huge_count = bytes;
    huge_count[13] = 200;
    EXPECT_THROW(FlexMap::parse(huge_count.data(), huge_count.size()), Error);
    auto bad_vector = bytes;
    bad_vector[4] = 250;  // vector length beyond the buffer
    EXPECT_THROW(FlexMap::parse(bad_vector.data(), bad_vector.size()), Error);
    auto not_a_map = bytes;
    not_a_map[19] = 10 << 2;
    EXPECT_THROW(FlexMap::parse(not_a_map.data(), not_a_map.size()), Error);
    auto string_value = bytes;
    string_value[16] = 5 << 2;
    EXPECT_THROW(FlexMap::parse(string_value.data(), string_value.size()), Error);
}

}  // namespace
}  // namespace tavrin::nn
