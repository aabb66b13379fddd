#pragma once

#include "research/xdf_writer.hpp"

#include <vector>

namespace tavrin {

// The 189 facial channels with the unit and content type an XDF reader shows for each. Distances
// are in eye-corner distances (the face scale), rates per second, angles in degrees.
std::vector<XdfChannel> feature_channels();

}  // namespace tavrin
