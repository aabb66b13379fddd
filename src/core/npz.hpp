#pragma once

#include "core/npy.hpp"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tavrin {

// Arrays of a ZIP archive in archive order, named without the ".npy" suffix.
using NpzArchive = std::vector<std::pair<std::string, NpyArray>>;

enum class NpzCompression { Stored, Deflate };

// Reads every "*.npy" member (stored or deflated). A member whose header promises more data
// than the archive says it holds, or more than `max_member_bytes`, is refused before allocation.
NpzArchive read_npz(const std::filesystem::path& path, std::uint64_t max_member_bytes = 1ull << 32);

// Writes by atomic replacement; names must be unique and non-empty.
void write_npz(const std::filesystem::path& path, const NpzArchive& arrays,
               NpzCompression compression = NpzCompression::Deflate);

// The array named `name`; throws tavrin::Error naming the missing member.
const NpyArray& npz_member(const NpzArchive& archive, const std::string& name);

}  // namespace tavrin
