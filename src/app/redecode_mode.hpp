#pragma once

#include <string>

namespace tavrin {

class AppConfig;
struct CommandLine;

// --redecode: re-decodes a stored session without a display, keeps the result as the session's
// own re-decoding record and writes it to --out (never over an existing file). Prints one line
// on success; one sentence on standard error and exit status 1 on failure.
int run_redecode(const CommandLine& line, const AppConfig& config);

}  // namespace tavrin
