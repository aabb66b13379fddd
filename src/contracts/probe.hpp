#pragma once

#include "core/json.hpp"

#include <optional>
#include <string>

namespace tavrin {

// What the stimulus window shows for one trial. Never carries the hidden target.
struct Probe {
    std::string kind;
    std::string text;
    std::string value;
    std::optional<int> position;
    std::optional<std::string> contrast;

    // Identity for repeat counts, caches and de-duplication: kind, value (or text when value is
    // empty), position and contrast joined by colons. In memory only, never stored.
    std::string key() const;

    // {"kind", "text", "value", "position", "contrast"} in that order, absent values as null.
    Json to_json() const;
    // Rebuilds a probe by field name; throws tavrin::Error on a missing kind or text or a wrong type.
    static Probe from_json(const Json& object);

    friend bool operator==(const Probe&, const Probe&) = default;
};

}  // namespace tavrin
