#pragma once

#include "semantics/semantic_relevance.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace tavrin {

// Where a vocabulary keeps the fit of its relevance model between runs: a folder (the data
// directory's cache/) and the identity of the vocabulary's content, made of its pack files'
// hashes and, for a cut-down vocabulary, the rows it keeps.
struct RelevanceCacheSite {
    std::filesystem::path folder;
    std::string identity;
};

// The file that holds the fit of a site under the current fit settings.
std::filesystem::path cached_fit_path(const RelevanceCacheSite& site);

// The stored fit, or none when there is none or the file is damaged or was written for another
// identity or other settings.
std::optional<RelevanceFit> read_cached_fit(const RelevanceCacheSite& site);

// Stores the fit by atomic replacement. A cache is never worth failing for: a folder that
// cannot be written is logged and skipped.
void write_cached_fit(const RelevanceCacheSite& site, const RelevanceFit& fit);

}  // namespace tavrin
