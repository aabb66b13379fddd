#pragma once

#include "app/command_line.hpp"

#include <filesystem>

namespace tavrin {

// True when the command line asks for a data export instead of the application.
bool is_export_command(const CommandLine& line);

// Runs --export-trials or --export-xdf on the data directory without any display. Prints what was
// written, or one sentence on the standard error stream. Returns the exit status (0 or 1).
int run_export_command(const CommandLine& line, const std::filesystem::path& data_dir);

}  // namespace tavrin
