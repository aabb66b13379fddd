#pragma once

#include <functional>
#include <string>
#include <utility>
#include <variant>

namespace tavrin {

// What a readiness provider answers: a bare truth value, or the value with a detail text.
using ReadinessAnswer = std::variant<bool, std::pair<bool, std::string>>;
// Asked on the worker thread whether the camera signal is usable now; empty means always ready.
using ReadinessProvider = std::function<ReadinessAnswer()>;

struct Readiness {
    bool ready = true;
    std::string detail;
};

// Asks the provider. A bare value gets a standard detail; a provider that throws is logged and
// counts as not ready, so a broken camera check pauses the session instead of ending it.
Readiness check_readiness(const ReadinessProvider& provider);

}  // namespace tavrin
