#pragma once

#include <filesystem>

namespace tavrin {

class AppConfig;

// The offline self-test of the whole computational chain (--smoke-test): vocabulary, protocols,
// store with commit and reveal, both searches on uninformative input, the face tracker, the
// response model and training, and deletion. Writes the result document; returns the exit status.
int run_smoke(const std::filesystem::path& output, const AppConfig& config);

}  // namespace tavrin
