/*
 * Decodes the FlexBuffers map that holds a custom operator's options and answers lookups by key.
 * FlexMap::parse works from the end of the buffer: the last bytes give the root's type and
 * position, the root gives the key, value and type arrays, and each entry is copied into values_
 * as a FlexValue. Reads inside the map go through FlexReader, which checks the range first, so a
 * bad offset or length ends in an Error. The result owns its data, and number and integers need
 * nothing from the original bytes.
 */
#include "nn/flexbuffer_map.hpp"

#include "core/error.hpp"

#include <cstring>

namespace tavrin::nn {

namespace {

// These are the FlexBuffers format's own type codes, stored in the upper six bits of a packed type
// byte, so they cannot be renumbered. A code without an entry here ends in the default case of
// parse.
enum FlexType : int {
    kInt = 1,
    kUInt = 2,
    kFloat = 3,
    kIndirectInt = 6,
    kIndirectUInt = 7,
    kIndirectFloat = 8,
    kMap = 9,
    kVectorInt = 11,
    kVectorUInt = 12,
    kBool = 26,
};

class FlexReader {
public:
    FlexReader(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}

    // Comparing length with size_ - at avoids the sum at + length, which could wrap around for a
    // huge length. With size_ 12 and at 10, a length of 2 passes and 3 throws.
    void require(std::size_t at, std::size_t length) const {
        if (at > size_ || length > size_ - at) {
            throw Error("custom operator options are truncated or malformed");
        }
    }

    // Builds a little-endian number byte by byte, so neither the host's byte order nor the
    // alignment of `at` matters: 0x34 0x12 gives 0x1234. The width must be 1 to 8.
    std::uint64_t unsigned_at(std::size_t at, int width) const {
        require(at, static_cast<std::size_t>(width));
        std::uint64_t value = 0;
        for (int i = 0; i < width; ++i) {
            value |= std::uint64_t{bytes_[at + i]} << (8 * i);
        }
        return value;
    }

    std::int64_t signed_at(std::size_t at, int width) const {
        std::uint64_t value = unsigned_at(at, width);
        // Sign extension: the one-byte value 0xFE has its top bit set, so the upper 56 bits are
        // filled with ones and the result is -2. Eight-byte values are left out because they are
        // already complete and a shift by 64 is undefined.
        if (width < 8 && ((value >> (8 * width - 1)) & 1u) != 0) {
            value |= ~std::uint64_t{0} << (8 * width);
        }
        return static_cast<std::int64_t>(value);
    }

    double float_at(std::size_t at, int width) const {
        if (width == 4) {
            const auto raw = static_cast<std::uint32_t>(unsigned_at(at, 4));
            float value = 0.0f;
            std::memcpy(&value, &raw, 4);
            return value;
        }
        if (width == 8) {
            const std::uint64_t raw = unsigned_at(at, 8);
            double value = 0.0;
            std::memcpy(&value, &raw, 8);
            return value;
        }
        throw Error("custom operator options hold a float of unsupported width");
    }

    // The position an offset stored at `at` points back to.
    std::size_t back(std::size_t at, int width) const {
        // Offsets count backwards from the place where they are stored: an 8 stored at position 20
        // points to 12. An offset larger than `at` would wrap below the start of the buffer.
        const std::uint64_t offset = unsigned_at(at, width);
        if (offset > at) {
            throw Error("custom operator options are truncated or malformed");
        }
        return at - static_cast<std::size_t>(offset);
    }

    std::string key_at(std::size_t at) const {
        require(at, 1);
        // The search for the terminating zero stops at the buffer's end, so an unterminated key
        // throws instead of running on.
        const void* end = std::memchr(bytes_ + at, 0, size_ - at);
        if (end == nullptr) {
            throw Error("custom operator options are truncated or malformed");
        }
        return std::string(reinterpret_cast<const char*>(bytes_ + at),
                           static_cast<const std::uint8_t*>(end) - (bytes_ + at));
    }

    std::uint8_t byte_at(std::size_t at) const {
        require(at, 1);
        return bytes_[at];
    }

private:
    const std::uint8_t* bytes_;
    std::size_t size_;
};

// The low two bits of a packed type are the base-2 logarithm of a width in bytes: 0, 1, 2 and 3
// give 1, 2, 4 and 8. The byte 38 is therefore type 9, a map, with width 4.
int width_of(std::uint64_t code) {
    return 1 << static_cast<int>(code & 3u);
}

}  // namespace

FlexMap FlexMap::parse(const std::uint8_t* bytes, std::size_t size) {
    FlexMap result;
    // The smallest root has a one-byte offset, a type byte and a width byte. The two direct reads
    // below depend on this check.
    if (size < 3) {
        throw Error("custom operator options are truncated or malformed");
    }
    const FlexReader reader(bytes, size);
    const int root_width = bytes[size - 1];
    const std::uint8_t root_type = bytes[size - 2];
    // The size comparison keeps the subtraction that locates the root offset from wrapping, and
    // the limit of 8 keeps unsigned_at within 64 bits.
    if ((root_type >> 2) != kMap || root_width == 0 || root_width > 8 || size < 2u + root_width) {
        throw Error("custom operator options are not a map");
    }
    // The root offset sits just before the two trailing bytes: with size 20 and root width 1 it is
    // at position 17. Its own width is root_width, while the map's slots use the width packed in
    // root_type.
    const std::size_t map = reader.back(size - 2 - root_width, root_width);
    const int width = width_of(root_type);
    // Three slots precede the first value: the offset to the keys, the width of the keys and,
    // nearest to the values, the entry count. All three must fit between the buffer's start and
    // `map`.
    if (map < 3u * width) {
        throw Error("custom operator options are truncated or malformed");
    }
    const std::uint64_t count = reader.unsigned_at(map - width, width);
    const std::size_t keys = reader.back(map - 3 * width, width);
    const auto key_width = static_cast<int>(reader.unsigned_at(map - 2 * width, width));
    if (key_width != 1 && key_width != 2 && key_width != 4 && key_width != 8) {
        throw Error("custom operator options are truncated or malformed");
    }
    // Each entry takes at least one byte, so a larger count is impossible. The bound also keeps
    // the products below from overflowing.
    if (count > size) {
        throw Error("custom operator options are truncated or malformed");
    }
    reader.require(map, count * width + count);  // values, then one type byte each
    // With width 2, three entries and `map` at 40, values fill 40 to 45 and types 46 to 48.
    const std::size_t types = map + count * width;
    for (std::size_t i = 0; i < count; ++i) {
        // Each key slot holds an offset relative to that slot itself, not to the start of the key
        // array. Key, value and type of one entry share the index i.
        const std::string key = reader.key_at(reader.back(keys + i * key_width, key_width));
        const std::uint8_t packed = reader.byte_at(types + i);
        const int type = packed >> 2;
        // Describes data reached through an offset; a value stored directly in its slot has the
        // map's width instead.
        const int child_width = width_of(packed);
        const std::size_t slot = map + i * width;
        FlexValue value;
        switch (type) {
        // Integers become doubles, which is exact up to a magnitude of 2^53.
        case kInt: value.number = static_cast<double>(reader.signed_at(slot, width)); break;
        case kUInt:
        case kBool: value.number = static_cast<double>(reader.unsigned_at(slot, width)); break;
        case kFloat: value.number = reader.float_at(slot, width); break;
        case kIndirectInt:
            value.number = static_cast<double>(reader.signed_at(reader.back(slot, width), child_width));
            break;
        case kIndirectUInt:
            value.number = static_cast<double>(reader.unsigned_at(reader.back(slot, width), child_width));
            break;
        case kIndirectFloat: value.number = reader.float_at(reader.back(slot, width), child_width); break;
        case kVectorInt:
        case kVectorUInt: {
            const std::size_t start = reader.back(slot, width);
            // The length is stored in the child_width bytes before the first element, so the
            // vector cannot start earlier than that.
            if (start < static_cast<std::size_t>(child_width)) {
                throw Error("custom operator options are truncated or malformed");
            }
            const std::uint64_t length = reader.unsigned_at(start - child_width, child_width);
            if (length > size) {
                throw Error("custom operator options are truncated or malformed");
            }
            // Checked before reserve, so a false length is refused without allocating memory for
            // it.
            reader.require(start, length * child_width);
            value.is_vector = true;
            value.integers.reserve(length);
            for (std::size_t k = 0; k < length; ++k) {
                const std::size_t at = start + k * child_width;
                value.integers.push_back(type == kVectorInt
                                             ? reader.signed_at(at, child_width)
                                             : static_cast<std::int64_t>(reader.unsigned_at(at, child_width)));
            }
            break;
        }
        default:
            // One unreadable value fails the whole parse, even if no operator would ask for its
            // key.
            throw Error("custom operator option \"" + key + "\" has an unsupported value kind");
        }
        // If a key occurs twice, the later entry replaces the earlier one.
        result.values_[key] = std::move(value);
    }
    return result;
}

double FlexMap::number(const std::string& key) const {
    const auto found = values_.find(key);
    // A vector's `number` keeps its default of 0, so without the is_vector check a wrong kind
    // would pass as a plausible zero.
    if (found == values_.end() || found->second.is_vector) {
        throw Error("custom operator option \"" + key + "\" is missing");
    }
    return found->second.number;
}

// The reference points into values_ and stays valid only while this map lives and is not assigned
// to.
const std::vector<std::int64_t>& FlexMap::integers(const std::string& key) const {
    const auto found = values_.find(key);
    if (found == values_.end() || !found->second.is_vector) {
        throw Error("custom operator option \"" + key + "\" is missing");
    }
    return found->second.integers;
}

}  // namespace tavrin::nn
