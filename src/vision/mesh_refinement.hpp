#pragma once

#include <array>

namespace tavrin {

// Mesh points that the attention mesh model's lips and eye outputs replace, in the order of
// those outputs (the model's own landmark subsets). The first 16 points of each eye table are
// its lid contour. "Left" is the model's name: the subject's right eye, image left in an
// unmirrored picture (points 33 and 133).
extern const std::array<int, 80> LIPS_REFINEMENT;
extern const std::array<int, 71> LEFT_EYE_REFINEMENT;
extern const std::array<int, 71> RIGHT_EYE_REFINEMENT;

}  // namespace tavrin
