#include "semantics/pack_document.hpp"

#include "core/error.hpp"

#include <simdjson.h>

#include <string>

namespace tavrin {

namespace {

namespace od = simdjson::ondemand;

[[noreturn]] void malformed(const std::string& reason) { throw Error("Malformed JSON: " + reason); }

// The same number kinds the stored-record JSON library gives: non-negative integers unsigned,
// negative ones signed, anything else (also integers beyond 64 bits) a double.
Json number_of(od::value& value) {
    od::number number;
    if (value.get_number().get(number) != simdjson::SUCCESS) return Json(value.get_double().value());
    if (number.is_double()) return Json(number.get_double());
    if (number.is_uint64()) return Json(number.get_uint64());
    const std::int64_t integer = number.get_int64();
    return integer >= 0 ? Json(static_cast<std::uint64_t>(integer)) : Json(integer);
}

Json copy_value(od::value value, std::size_t depth);

Json copy_object(od::object object, std::size_t depth) {
    Json out = Json::object();
    for (auto field : object) {
        std::string key(field.unescaped_key().value());
        out[std::move(key)] = copy_value(field.value().value(), depth + 1);
    }
    return out;
}

Json copy_array(od::array array, std::size_t depth) {
    Json out = Json::array();
    for (auto element : array) out.push_back(copy_value(element.value(), depth + 1));
    return out;
}

// `depth` counts the containers around the value; the root object is at depth 1.
Json copy_value(od::value value, std::size_t depth) {
    switch (value.type().value()) {
        case od::json_type::object:
            if (depth >= PACK_JSON_MAX_DEPTH) malformed("nesting deeper than " + std::to_string(PACK_JSON_MAX_DEPTH) + " levels");
            return copy_object(value.get_object().value(), depth);
        case od::json_type::array:
            if (depth >= PACK_JSON_MAX_DEPTH) malformed("nesting deeper than " + std::to_string(PACK_JSON_MAX_DEPTH) + " levels");
            return copy_array(value.get_array().value(), depth);
        case od::json_type::string:
            return Json(std::string(value.get_string().value()));
        case od::json_type::number:
            return number_of(value);
        case od::json_type::boolean:
            return Json(value.get_bool().value());
        case od::json_type::null:
            if (!value.is_null().value()) malformed("invalid literal");
            return Json(nullptr);
    }
    malformed("unknown value");
}

// The entries list, copied element by element into the records.
void copy_entries(od::value value, PackDocument& document) {
    document.has_entries = true;
    document.records.clear();
    document.entries.reset();
    if (value.type().value() != od::json_type::array) {
        document.entries = copy_value(value, 1);
        return;
    }
    for (auto element : value.get_array().value()) document.records.push_back(copy_value(element.value(), 2));
}

PackDocument parse_object_document(od::document& root) {
    PackDocument document;
    for (auto field : root.get_object().value()) {
        std::string key(field.unescaped_key().value());
        od::value value = field.value().value();
        if (key == "entries") {
            copy_entries(value, document);
        } else {
            document.metadata[std::move(key)] = copy_value(value, 1);
        }
    }
    // Anything after the root object is an error, as for any other JSON reader.
    if (root.current_location().error() != simdjson::OUT_OF_BOUNDS) malformed("unexpected content after the document");
    return document;
}

}  // namespace

std::size_t pack_json_padding() { return simdjson::SIMDJSON_PADDING; }

PackDocument parse_pack_document(std::string_view text, std::size_t buffer_size) {
    if (buffer_size < text.size() + simdjson::SIMDJSON_PADDING) throw InvalidArgument("JSON text needs its padding");
    od::parser parser;
    try {
        od::document root = parser.iterate(text.data(), text.size(), buffer_size).value();
        if (root.type().value() != od::json_type::object) {
            // Still a JSON error first when the text is not JSON at all.
            static_cast<void>(parse_json(std::string(text)));
            throw Error("Unsupported vocabulary pack schema");
        }
        return parse_object_document(root);
    } catch (const simdjson::simdjson_error& error) {
        malformed(error.what());
    }
}

}  // namespace tavrin
