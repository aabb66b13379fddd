#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tavrin {

// SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// SHA-256 of a file's contents, read in blocks; throws tavrin::Error when it cannot be read.
std::string sha256_file(const std::filesystem::path& path);

}  // namespace tavrin
