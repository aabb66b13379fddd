#pragma once

#include <string>
#include <vector>

namespace tavrin {

// The process entry: parses the command line, prepares the environment, configuration and log,
// then runs one self-test mode or the interactive application. Returns the exit status.
int run_tavrin(int argc, char** argv);

// Sets OMP_NUM_THREADS, OPENBLAS_NUM_THREADS and MKL_NUM_THREADS to "2" where the user left them unset.
void apply_thread_defaults();

// The one-line failure document of a start that could not finish under --gui-smoke.
std::string failure_document(const std::string& message);

}  // namespace tavrin
