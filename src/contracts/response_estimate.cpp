/*
 * Converts a response estimate to JSON and back. Reading starts from a default estimate and
 * overwrites only the fields whose JSON type fits, so a damaged record raises no error.
 */
#include "contracts/response_estimate.hpp"

namespace tavrin {

Json ResponseEstimate::to_json() const {
    Json object = Json::object();
    object["recognition_score"] = recognition_score;
    object["semantic_score"] = semantic_score;
    object["quality"] = quality;
    object["uncertainty"] = uncertainty;
    object["calibrated"] = calibrated;
    object["letter_score"] = letter_score;
    return object;
}

// Input that is not an object yields the plain defaults. {"quality": 1, "semantic_score": null}
// gives quality 1.0 and leaves semantic_score at 0.5.
ResponseEstimate ResponseEstimate::from_json(const Json& object) {
    ResponseEstimate estimate;
    if (!object.is_object()) return estimate;
    const auto number = [&object](const char* key, double& field) {
        const auto found = object.find(key);
        if (found != object.end() && found->is_number()) field = found->get<double>();
    };
    number("recognition_score", estimate.recognition_score);
    number("semantic_score", estimate.semantic_score);
    number("quality", estimate.quality);
    number("uncertainty", estimate.uncertainty);
    number("letter_score", estimate.letter_score);
    // Only true or false counts here; a number such as 1 leaves calibrated false.
    if (const auto found = object.find("calibrated"); found != object.end() && found->is_boolean()) {
        estimate.calibrated = found->get<bool>();
    }
    return estimate;
}

}  // namespace tavrin
