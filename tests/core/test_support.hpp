/*
 * Turns a fixture's name into its path under TAVRIN_TEST_DATA_DIR.
 */
#pragma once

#include "support/temp_dir.hpp"

#include <filesystem>
#include <string>

inline std::filesystem::path core_fixture(const std::string& name) {
    return std::filesystem::path(TAVRIN_TEST_DATA_DIR) / name;
}
