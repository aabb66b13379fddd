#include "storage/store_json.hpp"

#include "core/error.hpp"

#include <array>
#include <string_view>

namespace tavrin {

namespace {

constexpr std::array<std::string_view, 8> BULKY_KEYS{"frame",  "camera_frame", "frames", "vector",
                                                     "baseline", "series",     "values", "landmarks"};

bool is_bulky_key(std::string_view key) {
    for (const auto bulky : BULKY_KEYS) {
        if (key == bulky) return true;
    }
    return false;
}

}  // namespace

std::string store_dumps(const Json& value) {
    require_finite(value);
    std::string text;
    try {
        text = dump_compact(value);
    } catch (const nlohmann::json::type_error&) {
        throw Error("Text to store is not valid UTF-8");
    }
    // What the store writes it must be able to read back.
    if (!nests_within(text)) throw Error("Value to store nests deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
    return text;
}

Json without_bulky_keys(const Json& value) {
    if (value.is_object()) {
        Json copy = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            if (!is_bulky_key(it.key())) copy[it.key()] = without_bulky_keys(it.value());
        }
        return copy;
    }
    if (value.is_array()) {
        Json copy = Json::array();
        for (const auto& item : value) copy.push_back(without_bulky_keys(item));
        return copy;
    }
    return value;
}

}  // namespace tavrin
