#pragma once

#include <cstddef>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

// Unicode is numpy's fixed-width text ("<U{width}"): UTF-32 code points, zero-padded to the
// array's width; its item size below is that of one code point.
enum class DType { Float32, Float64, Int16, Int32, Int64, UInt8, Bool, Unicode };

std::size_t item_size(DType dtype);
// Numpy's spelling, e.g. "<f4" or "|b1"; text arrays add their width ("<U" + width).
std::string descr_of(DType dtype);

template <typename T> struct DTypeOf;
template <> struct DTypeOf<float> { static constexpr DType value = DType::Float32; };
template <> struct DTypeOf<double> { static constexpr DType value = DType::Float64; };
template <> struct DTypeOf<std::int16_t> { static constexpr DType value = DType::Int16; };
template <> struct DTypeOf<std::int32_t> { static constexpr DType value = DType::Int32; };
template <> struct DTypeOf<std::int64_t> { static constexpr DType value = DType::Int64; };
template <> struct DTypeOf<std::uint8_t> { static constexpr DType value = DType::UInt8; };
template <> struct DTypeOf<bool> { static constexpr DType value = DType::Bool; };

// A little-endian, C-ordered array with its element type and shape; an empty shape is a 0-d array.
class NpyArray {
public:
    NpyArray() = default;
    // `text_width` is the code points per element of a Unicode array (at least 1), else unused.
    NpyArray(DType dtype, std::vector<std::size_t> shape, std::vector<std::byte> data, std::size_t text_width = 0);

    // A one-dimensional text array of UTF-8 strings, as wide as the longest (at least 1).
    static NpyArray texts(const std::vector<std::string>& utf8);

    template <typename T>
    static NpyArray from(std::span<const T> values, std::vector<std::size_t> shape) {
        std::vector<std::byte> bytes(values.size_bytes());
        if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
        return NpyArray(DTypeOf<T>::value, std::move(shape), std::move(bytes));
    }
    template <typename T>
    static NpyArray from(const std::vector<T>& values, std::vector<std::size_t> shape) {
        return from(std::span<const T>(values), std::move(shape));
    }

    DType dtype() const { return dtype_; }
    // The element type as the header writes it, e.g. "<f4" or "<U12".
    std::string descr() const;
    std::size_t text_width() const { return text_width_; }
    const std::vector<std::size_t>& shape() const { return shape_; }
    std::size_t element_count() const;
    const std::vector<std::byte>& bytes() const { return data_; }

    // A view of the elements; throws tavrin::Error when the element type differs.
    template <typename T>
    std::span<const T> values() const {
        check_dtype(DTypeOf<T>::value);
        return {reinterpret_cast<const T*>(data_.data()), element_count()};
    }

    // The elements of a text array as UTF-8, padding removed; throws tavrin::Error for numbers.
    std::vector<std::string> texts() const;

    // The elements converted to float or double, whatever the stored numeric type; text arrays
    // are refused with tavrin::Error.
    std::vector<float> to_float32() const;
    std::vector<double> to_float64() const;

private:
    void check_dtype(DType wanted) const;

    std::size_t element_bytes() const;

    DType dtype_ = DType::Float64;
    std::size_t text_width_ = 0;
    std::vector<std::size_t> shape_;
    std::vector<std::byte> data_;
};

// Every axis of a stored array stays below 2^31, as numpy's readers on every platform expect.
inline constexpr std::uint64_t NPY_MAX_EXTENT = (1ull << 31) - 1;
// Data of one .npy file; the vocabulary pack's largest array holds 73 MB.
inline constexpr std::uint64_t NPY_MAX_FILE_DATA_BYTES = 1ull << 30;

// Reads up to `count` bytes into `into` and returns how many arrived, 0 at the end of the stream.
using ByteReader = std::function<std::size_t(std::byte* into, std::size_t count)>;

// What an NPY header promises: element type, shape, and the bytes of header and data.
struct NpyHeader {
    DType dtype = DType::Float64;
    std::size_t text_width = 0;  // Unicode arrays only
    std::vector<std::size_t> shape;
    std::size_t header_bytes = 0;  // magic, version, length field and header text
    std::size_t data_bytes = 0;
};

// Reads the preamble and header from a stream and leaves it at the first data byte, refusing what
// read_npy_stream refuses about headers, and a promise beyond `stream_bytes` when that is known.
// For readers that put the data somewhere of their own.
NpyHeader read_npy_header(const ByteReader& read, std::uint64_t max_data_bytes,
                          std::optional<std::uint64_t> stream_bytes = std::nullopt);

// Reads one array from a stream (format versions 1.0 to 3.0) straight into the array's own buffer.
// With the stream's true size (`stream_bytes`, for a file or bytes in memory) a header promising
// more is refused before allocating; without it the buffer grows only as bytes arrive, so a
// promise costs no more memory than the stream had. Object arrays, big-endian data, Fortran
// order, unsupported types, malformed or non-ASCII headers, extents of 2^31 or more, data above
// `max_data_bytes` and truncated data are refused with tavrin::Error.
NpyArray read_npy_stream(const ByteReader& read, std::uint64_t max_data_bytes,
                         std::optional<std::uint64_t> stream_bytes = std::nullopt);

// The same from bytes in memory.
NpyArray parse_npy(std::string_view bytes);

// Serialises as NPY format 1.0.
std::string serialize_npy(const NpyArray& array);

NpyArray read_npy(const std::filesystem::path& path);
// Writes by atomic replacement.
void write_npy(const std::filesystem::path& path, const NpyArray& array);

}  // namespace tavrin
