#pragma once

#include "contracts/matrix.hpp"

#include <cstdint>

namespace tavrin {

// Scores of the rows of `data`, centred on their mean, on their first min(components, N, d)
// principal components (randomised SVD seeded with `seed`), with zero columns appended up to
// `components` columns.
MatrixXfR principal_scores(const MatrixXfR& data, int components, std::uint64_t seed);

}  // namespace tavrin
