/*
 * Turns a probe into an in-memory identity string and into JSON, and rebuilds it from JSON.
 * Reading treats null and a missing field alike, so to_json followed by from_json gives an equal
 * probe.
 */
#include "contracts/probe.hpp"

#include "core/error.hpp"

namespace tavrin {

namespace {
// Stands for an absent position or contrast; a control character cannot occur in a shown word.
constexpr char kAbsent[] = "\x1f";
}  // namespace

// Kind "letter" with value "a", position 2 and no contrast gives "letter:a:2:" followed by the
// absent mark, which keeps it apart from a probe whose contrast is an empty string.
std::string Probe::key() const {
    std::string key = kind;
    key += ':';
    key += value.empty() ? text : value;
    key += ':';
    key += position ? std::to_string(*position) : kAbsent;
    key += ':';
    key += contrast ? *contrast : kAbsent;
    return key;
}

Json Probe::to_json() const {
    Json object = Json::object();
    object["kind"] = kind;
    object["text"] = text;
    object["value"] = value;
    object["position"] = position ? Json(*position) : Json(nullptr);
    object["contrast"] = contrast ? Json(*contrast) : Json(nullptr);
    return object;
}

Probe Probe::from_json(const Json& object) {
    if (!object.is_object()) throw Error("A probe record must be an object");
    // Returns nothing only for an optional field, so the direct dereferences for kind and text
    // below never meet an empty optional.
    auto text_field = [&](const char* name, bool required) -> std::optional<std::string> {
        const auto it = object.find(name);
        if (it == object.end() || it->is_null()) {
            if (required) throw Error(std::string("A probe record lacks its ") + name);
            return std::nullopt;
        }
        if (!it->is_string()) throw Error(std::string("A probe's ") + name + " must be text");
        return it->get<std::string>();
    };
    Probe probe;
    probe.kind = *text_field("kind", true);
    probe.text = *text_field("text", true);
    probe.value = text_field("value", false).value_or("");
    probe.contrast = text_field("contrast", false);
    const auto position = object.find("position");
    if (position != object.end() && !position->is_null()) {
        // The check is on the stored type, so 2.0 is refused as well as 2.5.
        if (!position->is_number_integer()) throw Error("A probe's position must be a whole number");
        probe.position = position->get<int>();
    }
    return probe;
}

}  // namespace tavrin
