// Reading a vocabulary pack: vocabulary.json and the NPY arrays it names, with their checks.
// Every file is read once; its hash comes from the same bytes.
#include "semantics/vocabulary.hpp"

#include "config/resources.hpp"
#include "core/error.hpp"
#include "semantics/pack_document.hpp"
#include "semantics/pack_files.hpp"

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

// The array's matrix, or the failure its bytes call for.
MatrixXfR take_matrix(PackArray& array, const fs::path& path, const std::string& shape_failure) {
    if (!array.unreadable.empty()) {
        throw Error("Cannot read vocabulary array " + path.filename().string() + ": " + array.unreadable);
    }
    if (!array.matrix) throw Error(shape_failure);
    return std::move(*array.matrix);
}

// An optional array named by `key` with its hash under `hash_key`; a missing hash counts as a
// hash that differs.
std::optional<MatrixXfR> additional_array(const Json& pack, const fs::path& folder, const char* key,
                                          const char* hash_key, const std::string& shape_failure) {
    const std::optional<std::string> name = optional_text(pack, key);
    if (!name) return std::nullopt;
    const std::optional<fs::path> path = inside_pack(folder, *name);
    const auto hash = pack.find(hash_key);
    const bool hash_given = hash != pack.end() && hash->is_string();
    std::error_code error;
    if (!path || !hash_given || !fs::exists(*path, error)) throw Error("Additional semantic resource integrity check failed");
    PackArray array = read_pack_array(*path, true);
    if (*array.sha256 != hash->get<std::string>()) throw Error("Additional semantic resource integrity check failed");
    return take_matrix(array, *path, shape_failure);
}

// The entries' words and frequencies, checked as they are taken.
void take_entries(PackDocument& document, VocabularyParts& parts) {
    std::vector<double> frequencies;
    parts.words.reserve(document.records.size());
    frequencies.reserve(document.records.size());
    for (std::size_t i = 0; i < document.records.size(); ++i) {
        const Json& entry = document.records[i];
        const auto word = entry.is_object() ? entry.find("word") : entry.end();
        const auto frequency = entry.is_object() ? entry.find("frequency") : entry.end();
        if (word == entry.end() || frequency == entry.end() || !word->is_string() || !frequency->is_number()) {
            // The sentence is built only for a faulty entry.
            const std::string where = "Vocabulary entry " + std::to_string(i);
            if (!entry.is_object()) throw Error(where + " must be an object");
            required(entry, "word", where);
            required(entry, "frequency", where);
            if (!word->is_string()) throw Error(where + " key 'word' must be a string");
            throw Error(where + " key 'frequency' must be a number");
        }
        parts.words.push_back(word->get<std::string>());
        frequencies.push_back(frequency->get<double>());
    }
    parts.frequencies = std::move(frequencies);
    parts.records = std::move(document.records);
}

// `relevance_cache` is the folder for stored relevance fits, or empty for none.
VocabularyParts read_pack(const fs::path& pack_file, const fs::path& relevance_cache) {
    const PackText text = read_pack_text(pack_file, pack_json_padding());
    PackDocument document = parse_pack_document(text.text(), text.buffer.size());
    const Json& pack = document.metadata;
    const auto schema = pack.find("schema");
    if (schema == pack.end() || !schema->is_string() || schema->get<std::string>() != PACK_SCHEMA) {
        throw Error("Unsupported vocabulary pack schema");
    }
    const std::string version = required_text(pack, "version");
    const std::string embeddings_name = required_text(pack, "embeddings");
    if (!document.has_entries) throw Error("Vocabulary pack is missing required key 'entries'");
    if (document.entries) throw Error("Vocabulary pack key 'entries' must be a list");

    std::error_code error;
    const fs::path folder = fs::weakly_canonical(fs::absolute(pack_file).parent_path(), error);
    if (error) throw Error("Cannot resolve the vocabulary pack folder " + pack_file.parent_path().string());
    const std::optional<fs::path> embeddings = inside_pack(folder, embeddings_name);
    if (!embeddings) throw Error("Embedding file must be inside the vocabulary pack");
    // The semantic array is read once: with a hash to check, before the other arrays; without
    // one, after them, where its contents are checked either way.
    const std::optional<std::string> digest = optional_text(pack, "sha256");
    const bool check_digest = digest && !digest->empty();
    // A stored relevance fit is keyed by the semantic array's hash, so it is taken then as well.
    const bool hash_semantic = check_digest || !relevance_cache.empty();
    std::optional<PackArray> semantic;
    if (check_digest) {
        semantic = read_pack_array(*embeddings, true);
        if (*semantic->sha256 != *digest) throw Error("Semantic vector integrity check failed");
    }

    VocabularyParts parts;
    parts.lexical_vectors = additional_array(pack, folder, "lexical_embeddings", "lexical_sha256",
                                             "Invalid lexical embedding view");
    parts.coordinates3d = additional_array(pack, folder, "map3d", "map3d_sha256", "Invalid 3D inspection coordinates");
    if (!semantic) semantic = read_pack_array(*embeddings, hash_semantic);
    parts.vectors = take_matrix(*semantic, *embeddings, "Embedding rows must match vocabulary and contain finite numbers");
    take_entries(document, parts);
    parts.version = version;
    parts.metadata = std::move(document.metadata);
    if (!relevance_cache.empty()) {
        parts.relevance_cache = RelevanceCacheSite{relevance_cache, "pack:" + text.sha256 + ":" + *semantic->sha256};
    }
    return parts;
}

}  // namespace

std::shared_ptr<Vocabulary> Vocabulary::load(const fs::path& path, const fs::path& relevance_cache) {
    fs::path pack_file = path.empty() ? resource_path("assets/vocabulary.json") : path;
    std::error_code error;
    if (fs::is_directory(pack_file, error)) pack_file /= PACK_FILE_NAME;
    return std::make_shared<Vocabulary>(read_pack(pack_file, relevance_cache));
}

}  // namespace tavrin
