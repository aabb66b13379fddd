#pragma once

#include "core/json.hpp"

namespace tavrin {

// What a response model or a synthetic participant reads from one trial. 0.5 on a score carries
// no information, so a default estimate is a neutral, unusable observation.
struct ResponseEstimate {
    double recognition_score = 0.5;
    double semantic_score = 0.5;
    double quality = 0.0;
    double uncertainty = 1.0;
    bool calibrated = false;
    double letter_score = 0.5;

    // The six fields in declaration order.
    Json to_json() const;
    // Reads what to_json wrote; a missing or null field keeps its default (stored JSON has null
    // where a number was not finite).
    static ResponseEstimate from_json(const Json& object);

    friend bool operator==(const ResponseEstimate&, const ResponseEstimate&) = default;
};

}  // namespace tavrin
