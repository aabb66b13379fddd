/*
 * Reduces a readiness callback's outcome, whether an answer, an exception or no callback at all,
 * to one flag and a text.
 */
#include "experiments/readiness.hpp"

#include "config/log.hpp"

#include <exception>

namespace tavrin {

Readiness check_readiness(const ReadinessProvider& provider) {
    if (!provider) return {};
    try {
        const ReadinessAnswer answer = provider();
        // A pair's text is passed on unchanged; a bare value gets the waiting text even when it is
        // true.
        if (const auto* pair = std::get_if<std::pair<bool, std::string>>(&answer)) return {pair->first, pair->second};
        return {std::get<bool>(answer), "Waiting for a fresh, usable camera signal."};
    } catch (const std::exception& error) {
        Logger("tavrin.experiments").exception("Could not check camera readiness", error);
    } catch (...) {
        Logger("tavrin.experiments").error("Could not check camera readiness");
    }
    return {false, "Camera readiness could not be checked. Reconnect the camera and try again."};
}

}  // namespace tavrin
