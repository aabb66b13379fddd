// Reading a vocabulary pack: vocabulary.json and the NPY arrays it names, with their checks.
#include "semantics/vocabulary.hpp"

#include "config/resources.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/hashing.hpp"
#include "core/npy.hpp"

#include <system_error>

namespace tavrin {

namespace fs = std::filesystem;

namespace {

constexpr const char* PACK_SCHEMA = "tavrin-vocabulary-1";
constexpr const char* PACK_FILE_NAME = "vocabulary.json";

const Json& required(const Json& object, const char* key, const std::string& where) {
    const auto found = object.find(key);
    if (found == object.end()) throw Error(where + " is missing required key '" + std::string(key) + "'");
    return *found;
}

std::string required_text(const Json& object, const char* key) {
    const Json& value = required(object, key, "Vocabulary pack");
    if (!value.is_string()) throw Error("Vocabulary pack key '" + std::string(key) + "' must be a string");
    return value.get<std::string>();
}

// The optional text at `key`: absent or null gives none, anything but a string is an error.
std::optional<std::string> optional_text(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) throw Error("Vocabulary pack key '" + std::string(key) + "' must be a string");
    return found->get<std::string>();
}

// The named file, which must resolve (links followed) to a file directly inside the pack folder.
std::optional<fs::path> inside_pack(const fs::path& folder, const std::string& name) {
    std::error_code error;
    const fs::path resolved = fs::weakly_canonical(folder / fs::path(name), error);
    if (error || name.empty() || resolved.parent_path() != folder) return std::nullopt;
    return resolved;
}

MatrixXfR read_matrix(const fs::path& path, const std::string& failure) {
    NpyArray array;
    try {
        array = read_npy(path);
    } catch (const Error& error) {
        throw Error("Cannot read vocabulary array " + path.filename().string() + ": " + error.what());
    }
    if (array.shape().size() != 2) throw Error(failure);
    const auto rows = static_cast<Eigen::Index>(array.shape()[0]);
    const auto cols = static_cast<Eigen::Index>(array.shape()[1]);
    if (array.dtype() == DType::Float32) {  // the usual case: one copy, no conversion buffer
        return Eigen::Map<const MatrixXfR>(array.values<float>().data(), rows, cols);
    }
    const std::vector<float> values = array.to_float32();
    return Eigen::Map<const MatrixXfR>(values.data(), rows, cols);
}

// An optional array named by `key` with its hash under `hash_key`.
std::optional<MatrixXfR> additional_array(const Json& pack, const fs::path& folder, const char* key,
                                          const char* hash_key, const std::string& shape_failure) {
    const std::optional<std::string> name = optional_text(pack, key);
    if (!name) return std::nullopt;
    const std::optional<fs::path> path = inside_pack(folder, *name);
    const auto hash = pack.find(hash_key);
    const bool hash_matches = path && hash != pack.end() && hash->is_string() && fs::is_regular_file(*path) &&
                              sha256_file(*path) == hash->get<std::string>();
    if (!hash_matches) throw Error("Additional semantic resource integrity check failed");
    return read_matrix(*path, shape_failure);
}

VocabularyParts read_pack(const fs::path& pack_file) {
    const Json pack = parse_json(read_file(pack_file));
    if (!pack.is_object()) throw Error("Unsupported vocabulary pack schema");
    const auto schema = pack.find("schema");
    if (schema == pack.end() || !schema->is_string() || schema->get<std::string>() != PACK_SCHEMA) {
        throw Error("Unsupported vocabulary pack schema");
    }
    const std::string version = required_text(pack, "version");
    const std::string embeddings_name = required_text(pack, "embeddings");
    const Json& entries = required(pack, "entries", "Vocabulary pack");
    if (!entries.is_array()) throw Error("Vocabulary pack key 'entries' must be a list");

    std::error_code error;
    const fs::path folder = fs::weakly_canonical(fs::absolute(pack_file).parent_path(), error);
    if (error) throw Error("Cannot resolve the vocabulary pack folder " + pack_file.parent_path().string());
    const std::optional<fs::path> embeddings = inside_pack(folder, embeddings_name);
    if (!embeddings) throw Error("Embedding file must be inside the vocabulary pack");
    const std::optional<std::string> digest = optional_text(pack, "sha256");
    if (digest && !digest->empty()) {
        if (!fs::is_regular_file(*embeddings)) throw Error("Cannot read vocabulary array " + embeddings_name);
        if (sha256_file(*embeddings) != *digest) throw Error("Semantic vector integrity check failed");
    }

    VocabularyParts parts;
    parts.lexical_vectors = additional_array(pack, folder, "lexical_embeddings", "lexical_sha256",
                                             "Invalid lexical embedding view");
    parts.coordinates3d = additional_array(pack, folder, "map3d", "map3d_sha256", "Invalid 3D inspection coordinates");
    parts.vectors = read_matrix(*embeddings, "Embedding rows must match vocabulary and contain finite numbers");

    std::vector<double> frequencies;
    std::vector<Json> records;
    parts.words.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Json& entry = entries[i];
        const std::string where = "Vocabulary entry " + std::to_string(i);
        if (!entry.is_object()) throw Error(where + " must be an object");
        const Json& word = required(entry, "word", where);
        const Json& frequency = required(entry, "frequency", where);
        if (!word.is_string()) throw Error(where + " key 'word' must be a string");
        if (!frequency.is_number()) throw Error(where + " key 'frequency' must be a number");
        parts.words.push_back(word.get<std::string>());
        frequencies.push_back(frequency.get<double>());
        records.push_back(entry);
    }
    parts.frequencies = std::move(frequencies);
    parts.records = std::move(records);
    parts.version = version;
    parts.metadata = Json::object();
    for (const auto& [key, value] : pack.items()) {
        if (key != "entries") parts.metadata[key] = value;
    }
    return parts;
}

}  // namespace

std::shared_ptr<Vocabulary> Vocabulary::load(const fs::path& path) {
    fs::path pack_file = path.empty() ? resource_path("assets/vocabulary.json") : path;
    std::error_code error;
    if (fs::is_directory(pack_file, error)) pack_file /= PACK_FILE_NAME;
    return std::make_shared<Vocabulary>(read_pack(pack_file));
}

}  // namespace tavrin
