#pragma once

#include "core/json.hpp"

#include <filesystem>
#include <string_view>

namespace tavrin {

// A self-test result starting with the fields every mode writes: `status`, `version` and
// `verification`; the mode adds its own facts after them.
Json self_test_result(std::string_view status);

// Writes a result document with two-space indentation (UTF-8), replacing the file atomically so
// a reader never sees half of it.
void write_self_test_result(const std::filesystem::path& path, const Json& result);

}  // namespace tavrin
