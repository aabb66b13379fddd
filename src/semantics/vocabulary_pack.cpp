// Reading a vocabulary pack: vocabulary.json and the NPY arrays it names, with their checks.
// Every file is read once; its hash comes from the same bytes.
#include "semantics/vocabulary.hpp"

#include "config/resources.hpp"
#include "core/error.hpp"
#include "semantics/pack_document.hpp"
#include "semantics/pack_files.hpp"

#include <exception>
#include <future>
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

// An array file read ahead on another thread, or why it could not be read, kept until the
// checks reach it.
struct ReadAhead {
    std::optional<PackArray> array;
    std::exception_ptr failure;

    static ReadAhead of(const std::optional<fs::path>& path, bool hash) {
        ReadAhead read;
        if (!path) return read;
        try {
            read.array = read_pack_array(*path, hash);
        } catch (...) {
            read.failure = std::current_exception();
        }
        return read;
    }
    PackArray take() {
        if (failure) std::rethrow_exception(failure);
        return std::move(*array);
    }
};

// The file of the optional array named by `key` when it passes the checks that come before
// reading it: a text name inside the pack, a hash to compare, and a file there.
std::optional<fs::path> additional_path(const Json& pack, const fs::path& folder, const char* key, const char* hash_key) {
    const auto name = pack.find(key);
    const auto hash = pack.find(hash_key);
    if (name == pack.end() || !name->is_string() || hash == pack.end() || !hash->is_string()) return std::nullopt;
    std::optional<fs::path> path = inside_pack(folder, name->get<std::string>());
    std::error_code error;
    if (!path || !fs::exists(*path, error)) return std::nullopt;
    return path;
}

// An optional array named by `key` with its hash under `hash_key`; a missing hash counts as a
// hash that differs. `read` holds the file when additional_path found it.
std::optional<MatrixXfR> additional_array(const Json& pack, const fs::path& folder, const char* key,
                                          const char* hash_key, const std::string& shape_failure, ReadAhead& read) {
    const std::optional<std::string> name = optional_text(pack, key);
    if (!name) return std::nullopt;
    const std::optional<fs::path> path = additional_path(pack, folder, key, hash_key);
    if (!path) throw Error("Additional semantic resource integrity check failed");
    PackArray array = read.take();
    if (*array.sha256 != pack.find(hash_key)->get<std::string>()) throw Error("Additional semantic resource integrity check failed");
    return take_matrix(array, *path, shape_failure);
}

// The entries' words and frequencies, checked as they are taken.
void take_entries(std::vector<Json> records, VocabularyParts& parts) {
    std::vector<double> frequencies;
    parts.words.reserve(records.size());
    frequencies.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Json& entry = records[i];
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
    parts.records = std::move(records);
}

// What the metadata says about the pack's files, checked up to the point where they are read.
struct PackPlan {
    std::string version;
    fs::path folder;  // the pack's folder, resolved
    fs::path embeddings;
    std::optional<std::string> digest;  // a main hash to check
    bool hash_semantic = false;
    std::optional<fs::path> lexical, map3d;
};

PackPlan plan_pack(const PackMetadata& document, const fs::path& pack_file, bool keep_hashes) {
    const Json& pack = document.metadata;
    const auto schema = pack.find("schema");
    if (schema == pack.end() || !schema->is_string() || schema->get<std::string>() != PACK_SCHEMA) {
        throw Error("Unsupported vocabulary pack schema");
    }
    PackPlan plan;
    plan.version = required_text(pack, "version");
    const std::string embeddings_name = required_text(pack, "embeddings");
    if (!document.has_entries) throw Error("Vocabulary pack is missing required key 'entries'");
    if (document.entries_not_a_list) throw Error("Vocabulary pack key 'entries' must be a list");

    std::error_code error;
    plan.folder = fs::weakly_canonical(fs::absolute(pack_file).parent_path(), error);
    if (error) throw Error("Cannot resolve the vocabulary pack folder " + pack_file.parent_path().string());
    const fs::path& folder = plan.folder;
    const std::optional<fs::path> embeddings = inside_pack(folder, embeddings_name);
    if (!embeddings) throw Error("Embedding file must be inside the vocabulary pack");
    plan.embeddings = *embeddings;
    const std::optional<std::string> digest = optional_text(pack, "sha256");
    if (digest && !digest->empty()) plan.digest = digest;
    // A stored relevance fit is keyed by the semantic array's hash, so it is taken then as well.
    plan.hash_semantic = plan.digest || keep_hashes;
    plan.lexical = additional_path(pack, folder, "lexical_embeddings", "lexical_sha256");
    plan.map3d = additional_path(pack, folder, "map3d", "map3d_sha256");
    return plan;
}

// `relevance_cache` is the folder for stored relevance fits, or empty for none.
VocabularyParts read_pack(const fs::path& pack_file, const fs::path& relevance_cache) {
    const PackText text = read_pack_text(pack_file, pack_json_padding());
    PackDocumentReader reader(text.text(), text.buffer.size());
    PackMetadata document = reader.metadata();
    // The array files are read and hashed on another thread while the entries are copied here.
    // Every failure is still raised at its own step: malformed JSON first, then the metadata,
    // then the main hash, the optional arrays, the semantic array and the entries.
    std::exception_ptr metadata_failure;
    PackPlan plan;
    try {
        plan = plan_pack(document, pack_file, !relevance_cache.empty());
    } catch (...) {
        metadata_failure = std::current_exception();
    }
    struct Arrays {
        ReadAhead semantic, lexical, map3d;
    };
    std::future<Arrays> reading;
    if (!metadata_failure) {
        reading = std::async(std::launch::async, [plan] {
            return Arrays{ReadAhead::of(plan.embeddings, plan.hash_semantic), ReadAhead::of(plan.lexical, true),
                          ReadAhead::of(plan.map3d, true)};
        });
    }
    std::vector<Json> records = reader.entries();
    if (metadata_failure) std::rethrow_exception(metadata_failure);
    Arrays arrays = reading.get();

    const fs::path& folder = plan.folder;
    const Json& pack = document.metadata;
    std::optional<PackArray> semantic;
    if (plan.digest) {
        semantic = arrays.semantic.take();
        if (*semantic->sha256 != *plan.digest) throw Error("Semantic vector integrity check failed");
    }
    VocabularyParts parts;
    parts.lexical_vectors = additional_array(pack, folder, "lexical_embeddings", "lexical_sha256",
                                             "Invalid lexical embedding view", arrays.lexical);
    parts.coordinates3d =
        additional_array(pack, folder, "map3d", "map3d_sha256", "Invalid 3D inspection coordinates", arrays.map3d);
    if (!semantic) semantic = arrays.semantic.take();
    parts.vectors = take_matrix(*semantic, plan.embeddings, "Embedding rows must match vocabulary and contain finite numbers");
    take_entries(std::move(records), parts);
    parts.version = plan.version;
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
