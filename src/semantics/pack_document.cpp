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

// Calls `visit(key, value)` for every top-level field, then checks that nothing follows the object.
template <typename Visit>
void each_field(od::document& root, Visit&& visit) {
    // Named first: a range-for over `get_object().value()` iterates a member of a destroyed temporary.
    od::object object = root.get_object().value();
    for (auto field : object) {
        std::string key(field.unescaped_key().value());
        visit(key, field.value().value());
    }
    // Anything after the root object is an error, as for any other JSON reader.
    if (root.current_location().error() != simdjson::OUT_OF_BOUNDS) malformed("unexpected content after the document");
}

// Runs a pass, turning the parser's errors into the malformed-JSON sentence.
template <typename Pass>
auto guarded(Pass&& pass) {
    try {
        return pass();
    } catch (const simdjson::simdjson_error& error) {
        malformed(error.what());
    }
}

}  // namespace

struct PackDocumentReader::Parse {
    od::parser parser;
    od::document root;
};

std::size_t pack_json_padding() { return simdjson::SIMDJSON_PADDING; }

PackDocumentReader::PackDocumentReader(std::string_view text, std::size_t buffer_size) : parse_(std::make_unique<Parse>()) {
    if (buffer_size < text.size() + simdjson::SIMDJSON_PADDING) throw InvalidArgument("JSON text needs its padding");
    guarded([&] {
        parse_->root = parse_->parser.iterate(text.data(), text.size(), buffer_size).value();
        if (parse_->root.type().value() != od::json_type::object) {
            // Still a JSON error first when the text is not JSON at all.
            static_cast<void>(parse_json(std::string(text)));
            throw Error("Unsupported vocabulary pack schema");
        }
        return 0;
    });
}

PackDocumentReader::~PackDocumentReader() = default;

PackMetadata PackDocumentReader::metadata() {
    return guarded([&] {
        PackMetadata result;
        parse_->root.rewind();
        each_field(parse_->root, [&](std::string& key, od::value value) {
            if (key != "entries") {
                result.metadata[std::move(key)] = copy_value(value, 1);
                return;
            }
            result.has_entries = true;
            result.entries_not_a_list.reset();
            if (value.type().value() != od::json_type::array) result.entries_not_a_list = copy_value(value, 1);
        });
        return result;
    });
}

std::vector<Json> PackDocumentReader::entries() {
    return guarded([&] {
        std::vector<Json> records;
        parse_->root.rewind();
        each_field(parse_->root, [&](const std::string& key, od::value value) {
            if (key != "entries") return;
            records.clear();
            if (value.type().value() != od::json_type::array) return;
            od::array array = value.get_array().value();
            for (auto element : array) records.push_back(copy_value(element.value(), 2));
        });
        return records;
    });
}

}  // namespace tavrin
