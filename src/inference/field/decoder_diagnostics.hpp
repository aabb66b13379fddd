#pragma once

#include "core/json.hpp"

#include <optional>

namespace tavrin {

class SemanticFieldDecoder;

// Read-only reports of a field decoder; none of them changes its posterior or statistic.

// Whether both halves of the session (even and odd trials) rank the leader within the top k;
// none before max(min_trials, 8) trials. k defaults to max(10, V / 400).
std::optional<Json> leader_stability(const SemanticFieldDecoder& decoder, std::optional<int> k = std::nullopt);

// Where the posterior sits on the semantic map; none before the first trial.
std::optional<Json> hot_zone(const SemanticFieldDecoder& decoder, int k = 64);

// Word lengths, letters by position and contained letters implied by the posterior.
Json letter_profile(SemanticFieldDecoder& decoder, int top_positions = 10, int top_letters = 6);

// A summary of the decoding channel.
Json channel_report(const SemanticFieldDecoder& decoder);

}  // namespace tavrin
