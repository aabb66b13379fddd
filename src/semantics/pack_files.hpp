#pragma once

#include "contracts/matrix.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin {

// Each file of a vocabulary pack is read once, refused unless it is a regular file (a named pipe
// would block the reader for ever), and hashed from the same bytes that are parsed.

// The bytes of a text file followed by `padding` spare bytes (the JSON parser reads ahead), and
// their SHA-256. Throws tavrin::Error with a sentence naming the file when it cannot be read.
struct PackText {
    std::string buffer;  // size() + padding bytes; the padding is not part of the text
    std::size_t size = 0;
    std::string sha256;

    std::string_view text() const { return {buffer.data(), size}; }
};
PackText read_pack_text(const std::filesystem::path& path, std::size_t padding);

// An NPY array file read straight into a single-precision matrix (float32 data lands in the
// matrix without an intermediate copy). A file that cannot be opened or read throws; bytes that
// hold no usable array are reported in the result instead, so that the caller raises them at its
// own step of the checks.
struct PackArray {
    std::optional<std::string> sha256;  // of the whole file, when asked for
    std::optional<MatrixXfR> matrix;    // when the file holds a two-dimensional numeric array
    std::string unreadable;             // the NPY reader's reason when the bytes are no NPY array
};
PackArray read_pack_array(const std::filesystem::path& path, bool hash);

}  // namespace tavrin
