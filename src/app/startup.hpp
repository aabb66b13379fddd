#pragma once

#include <string>
#include <vector>

namespace tavrin {

// The process entry: parses the command line, prepares the environment, configuration and log,
// then runs one self-test mode or the interactive application. Returns the exit status.
int run_tavrin(int argc, char** argv);

// The one-line failure document of a start that could not finish under --gui-smoke.
std::string failure_document(const std::string& message);

}  // namespace tavrin
