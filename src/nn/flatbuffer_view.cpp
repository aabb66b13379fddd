/*
 * Reads FlatBuffers data in place by byte position. Navigation starts at the root table and goes
 * by field id through each table's vtable to scalars, vectors, strings or child tables. Loads from
 * the buffer are bounds-checked and throw on failure, and position 0 stands for an absent field.
 */
#include "nn/flatbuffer_view.hpp"

#include "core/error.hpp"

#include <cstring>
#include <limits>

namespace tavrin::nn {

void FlatBufferView::require(std::size_t at, std::size_t length) const {
    // Subtracting after at has been checked avoids the wraparound that at + length could have.
    if (at > size_ || length > size_ - at) {
        throw Error("the file is truncated or malformed");
    }
}

template <class T>
T FlatBufferView::read(std::size_t at) const {
    require(at, sizeof(T));
    T value;
    // Copying works at any alignment, which a cast pointer would not.
    std::memcpy(&value, bytes_ + at, sizeof(T));
    return value;
}

// The template body is defined here, so types read from other source files need an explicit
// instantiation.
template std::int8_t FlatBufferView::read<std::int8_t>(std::size_t) const;
template std::uint8_t FlatBufferView::read<std::uint8_t>(std::size_t) const;
template std::int16_t FlatBufferView::read<std::int16_t>(std::size_t) const;
template std::uint16_t FlatBufferView::read<std::uint16_t>(std::size_t) const;
template std::int32_t FlatBufferView::read<std::int32_t>(std::size_t) const;
template std::uint32_t FlatBufferView::read<std::uint32_t>(std::size_t) const;
template float FlatBufferView::read<float>(std::size_t) const;

std::size_t FlatBufferView::follow(std::size_t at) const {
    // Offsets count from where they are stored: 12 at position 20 leads to 32. The target is
    // checked when it is read.
    return at + read<std::uint32_t>(at);
}

std::size_t FlatBufferView::root_table() const {
    return follow(0);
}

std::size_t FlatBufferView::field(std::size_t table, int id) const {
    // A table begins with a signed distance back to its vtable, which may therefore lie on either
    // side.
    const std::int64_t vtable = static_cast<std::int64_t>(table) - read<std::int32_t>(table);
    if (vtable < 0) {
        throw Error("the file is truncated or malformed");
    }
    const auto vtable_at = static_cast<std::size_t>(vtable);
    const std::uint16_t vtable_size = read<std::uint16_t>(vtable_at);
    // Two 16-bit sizes precede the slots, so field 3 is at byte 10. A slot beyond the vtable's
    // end, or one holding 0, means the field is absent.
    const std::size_t slot = 4 + 2 * static_cast<std::size_t>(id);
    if (slot + 2 > vtable_size) {
        return 0;
    }
    const std::uint16_t offset = read<std::uint16_t>(vtable_at + slot);
    return offset == 0 ? 0 : table + offset;
}

FlatBufferView::Bytes FlatBufferView::vector(std::size_t table, int id, std::size_t element_size) const {
    const std::size_t at = field(table, id);
    if (at == 0) {
        return {};
    }
    const std::size_t start = follow(at);
    const std::uint32_t count = read<std::uint32_t>(start);
    const std::size_t length = static_cast<std::size_t>(count) * element_size;
    // Checking the whole range here lets int32s and text copy without further checks.
    require(start + 4, length);
    return {start + 4, length};
}

std::vector<std::size_t> FlatBufferView::tables(std::size_t table, int id) const {
    const Bytes slots = vector(table, id, 4);
    std::vector<std::size_t> result;
    result.reserve(slots.size / 4);
    for (std::size_t k = 0; k < slots.size; k += 4) {
        // Each offset is relative to its own slot, not to the start of the vector.
        result.push_back(follow(slots.offset + k));
    }
    return result;
}

std::size_t FlatBufferView::table(std::size_t table, int id) const {
    const std::size_t at = field(table, id);
    return at == 0 ? 0 : follow(at);
}

std::vector<std::int32_t> FlatBufferView::int32s(std::size_t table, int id) const {
    const Bytes raw = vector(table, id, 4);
    std::vector<std::int32_t> result(raw.size / 4);
    if (!result.empty()) {
        std::memcpy(result.data(), bytes_ + raw.offset, raw.size);
    }
    return result;
}

std::string FlatBufferView::text(std::size_t table, int id) const {
    const Bytes raw = vector(table, id, 1);
    return std::string(reinterpret_cast<const char*>(bytes_ + raw.offset), raw.size);
}

FlatBufferView::Bytes FlatBufferView::bytes(std::size_t table, int id) const {
    return vector(table, id, 1);
}

}  // namespace tavrin::nn
