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

}  // namespace tavrin
