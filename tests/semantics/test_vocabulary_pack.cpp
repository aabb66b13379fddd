/*
 * Writes small packs into temporary folders, loads them from disk and compares the loaded values
 * or the error text. The fault cases share one path: a valid pack is written, a damage function
 * changes its files or its JSON, the JSON is written again, and the load must fail with the stated
 * message. Cases that replace an array usually store its new digest or erase the old one, so that
 * loading gets past the integrity check to the fault in question. Other tests write the JSON text
 * directly, because duplicate keys, deep nesting and trailing content are faults or features of
 * the text itself.
 */
#include "semantics/vocabulary.hpp"

#include "core/error.hpp"
#include "core/npy.hpp"
#include "pack_fixture.hpp"
#include "semantics/pack_document.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using testing::random_matrix;
using testing::TemporaryPack;
using ::testing::HasSubstr;

// Returns the message of a failed load, or an empty string if the pack loads. Just Error is
// caught, so a raw exception from the JSON or file library would escape and fail the test: loading
// has to translate those.
std::string load_error(const fs::path& path) {
    try {
        Vocabulary::load(path);
    } catch (const Error& error) {
        return error.what();
    }
    return "";
}

TEST(VocabularyPack, LoadsAValidPackFromItsFolderOrFile) {
    TemporaryPack pack;
    // The returned JSON is what was written, which lets the test compare a record with its source
    // entry.
    const Json written = pack.write_valid_pack({"Dog", "cat", "bird"});
    const auto vocabulary = Vocabulary::load(pack.folder());
    EXPECT_EQ(vocabulary->size(), 3u);
    EXPECT_EQ(vocabulary->words()[0], "dog");
    EXPECT_EQ(vocabulary->version(), "test-1");
    EXPECT_EQ(vocabulary->embedding_version(), "test-1+calibrated-relevance-1");
    EXPECT_DOUBLE_EQ(vocabulary->frequencies()[1], 50.0);
    // The word list holds the folded "dog" while the record still says "Dog", so code that needs
    // the lookup form must not take it from the record.
    EXPECT_EQ(vocabulary->records()[0], written["entries"][0]);  // extra keys kept, word as written
    EXPECT_FALSE(vocabulary->metadata().contains("entries"));
    EXPECT_EQ(vocabulary->metadata()["source"], "fixture");
    EXPECT_EQ(vocabulary->metadata()["map3d"], "map.npy");
    ASSERT_NE(vocabulary->lexical_vectors(), nullptr);
    // Lexical rows are scaled to unit length on loading, whereas the map below must keep its
    // stored values, because there distances and not directions matter.
    EXPECT_NEAR(vocabulary->lexical_vectors()->row(2).norm(), 1.0f, 1e-6f);
    EXPECT_TRUE(vocabulary->coordinates3d()->isApprox(random_matrix(3, 3, 3)));
    EXPECT_EQ(Vocabulary::load(pack.pack_file())->words(), vocabulary->words());
}

TEST(VocabularyPack, OptionalArraysAndEmptyMainHashMayBeLeftOut) {
    TemporaryPack pack;
    Json json = pack.write_valid_pack({"a", "b"});
    // The digests of both optional arrays stay in the JSON. A digest whose array is not named is
    // ignored.
    json.erase("lexical_embeddings");
    json.erase("map3d");
    // An empty main digest switches the check off just as a missing one does, which the second
    // load confirms. The optional arrays differ: they are refused without a digest.
    json["sha256"] = "";
    // The new width of five is checked below, which proves that the replaced file was really read.
    pack.write_array("semantic.npy", random_matrix(2, 5, 8));  // changed file, no check
    pack.write_json(json);
    const auto vocabulary = Vocabulary::load(pack.folder());
    EXPECT_EQ(vocabulary->lexical_vectors(), nullptr);
    EXPECT_EQ(vocabulary->coordinates3d(), nullptr);
    EXPECT_EQ(vocabulary->vectors().cols(), 5);
    json.erase("sha256");
    pack.write_json(json);
    EXPECT_EQ(Vocabulary::load(pack.folder())->size(), 2u);
}

// One way to spoil a valid pack together with the message it must cause. The name becomes part of
// the test name, so it has to be unique and made of letters, digits and underscores.
struct PackFault {
    const char* name;
    // Runs after the valid pack is on disk and before the JSON is written again. Array files are
    // therefore changed directly, while changes to the JSON take effect through the reference.
    std::function<void(const TemporaryPack&, Json&)> damage;
    const char* message;
    // Set to false where the message also carries text from a lower layer, such as a parser's
    // detail; then containing the given part is enough.
    bool exact = true;
};

class VocabularyPackFaults : public ::testing::TestWithParam<PackFault> {};

TEST_P(VocabularyPackFaults, FailWithTheirMessage) {
    TemporaryPack pack;
    Json json = pack.write_valid_pack({"dog", "cat", "bird"});
    // Must come before the JSON is written below, or the edits made to it would not reach the disk
    // and the undamaged pack would load.
    GetParam().damage(pack, json);
    pack.write_json(json);
    const std::string message = load_error(pack.folder());
    if (GetParam().exact) {
        EXPECT_EQ(message, GetParam().message);
    } else {
        EXPECT_THAT(message, HasSubstr(GetParam().message));
    }
}

const char* const OUTSIDE = "Embedding file must be inside the vocabulary pack";
// Shared by the lexical and map arrays: a missing digest, a wrong digest, a path outside the pack
// and an absent map file all end in this one message.
const char* const ADDITIONAL = "Additional semantic resource integrity check failed";

INSTANTIATE_TEST_SUITE_P(
    Messages, VocabularyPackFaults,
    ::testing::Values(
        PackFault{"wrong_schema", [](auto&, Json& j) { j["schema"] = "tavrin-vocabulary-2"; },
                  "Unsupported vocabulary pack schema"},
        PackFault{"no_schema", [](auto&, Json& j) { j.erase("schema"); }, "Unsupported vocabulary pack schema"},
        PackFault{"parent_folder",
                  [](const TemporaryPack& p, Json& j) {
                      // The file is really created, so the refusal concerns its place and not its
                      // absence. Using the folder's own name keeps tests that run side by side
                      // from writing the same file.
                      p.write_array("../outside-" + p.folder().filename().string() + ".npy", random_matrix(3, 8, 1));
                      j["embeddings"] = "../outside-" + p.folder().filename().string() + ".npy";
                  },
                  OUTSIDE},
        PackFault{"absolute_path", [](auto&, Json& j) { j["embeddings"] = "/etc/hostname"; }, OUTSIDE},
        PackFault{"subfolder",
                  [](const TemporaryPack& p, Json& j) {
                      // Being somewhere below the pack folder is not enough: the array has to lie
                      // directly in it.
                      fs::create_directory(p.folder() / "inner");
                      p.write_array("inner/semantic.npy", random_matrix(3, 8, 1));
                      j["embeddings"] = "inner/semantic.npy";
                      // Without a digest the integrity check cannot be what fails, so the message
                      // has to come from the path check.
                      j.erase("sha256");
                  },
                  OUTSIDE},
        PackFault{"symbolic_link_out",
                  [](const TemporaryPack& p, Json& j) {
                      fs::create_directory(p.folder() / "inner");
                      p.write_array("inner/real.npy", random_matrix(3, 8, 1));
                      // The link itself lies directly in the pack folder, but its target is one
                      // level down. The refusal shows that links are followed before the location
                      // is judged.
                      fs::create_symlink(p.folder() / "inner" / "real.npy", p.folder() / "linked.npy");
                      j["embeddings"] = "linked.npy";
                      j.erase("sha256");
                  },
                  OUTSIDE},
        PackFault{"folder_itself", [](auto&, Json& j) { j["embeddings"] = "."; }, OUTSIDE},
        PackFault{"main_hash_differs", [](auto&, Json& j) { j["sha256"] = std::string(64, 'a'); },
                  "Semantic vector integrity check failed"},
        PackFault{"main_hash_upper_case",
                  [](auto&, Json& j) {
                      std::string digest = j["sha256"];
                      // The digest has the same value in capitals, yet it must fail because
                      // digests are compared as lower-case text. The cast to unsigned char is
                      // needed since toupper is undefined for negative values.
                      for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                      j["sha256"] = digest;
                  },
                  "Semantic vector integrity check failed"},
        PackFault{"lexical_without_hash", [](auto&, Json& j) { j.erase("lexical_sha256"); }, ADDITIONAL},
        PackFault{"lexical_hash_differs", [](auto&, Json& j) { j["lexical_sha256"] = std::string(64, '0'); }, ADDITIONAL},
        PackFault{"lexical_outside", [](auto&, Json& j) { j["lexical_embeddings"] = "../lexical.npy"; }, ADDITIONAL},
        PackFault{"map_without_hash", [](auto&, Json& j) { j.erase("map3d_sha256"); }, ADDITIONAL},
        PackFault{"map_file_missing", [](auto&, Json& j) { j["map3d"] = "nothing.npy"; }, ADDITIONAL},
        PackFault{"map_wrong_width",
                  [](const TemporaryPack& p, Json& j) { j["map3d_sha256"] = p.write_array("map.npy", random_matrix(3, 2, 1)); },
                  "Invalid 3D inspection coordinates"},
        PackFault{"lexical_wrong_rows",
                  [](const TemporaryPack& p, Json& j) {
                      // The new digest is stored so that the integrity check passes and the row
                      // count, two for three words, is what gets refused.
                      j["lexical_sha256"] = p.write_array("lexical.npy", random_matrix(2, 4, 1));
                  },
                  "Invalid lexical embedding view"},
        PackFault{"semantic_wrong_rows",
                  [](const TemporaryPack& p, Json& j) { j["sha256"] = p.write_array("semantic.npy", random_matrix(4, 8, 1)); },
                  "Embedding rows must match vocabulary and contain finite numbers"},
        PackFault{"semantic_one_dimensional",
                  [](const TemporaryPack& p, Json& j) {
                      // Three values for three words would match by count, so this shows that the
                      // array must also have two dimensions.
                      write_npy(p.folder() / "flat.npy", NpyArray::from(std::vector<float>{1, 2, 3}, {3}));
                      j["embeddings"] = "flat.npy";
                      j.erase("sha256");
                  },
                  "Embedding rows must match vocabulary and contain finite numbers"},
        PackFault{"semantic_truncated",
                  [](const TemporaryPack& p, Json& j) {
                      const MatrixXfR m = random_matrix(3, 8, 1);
                      const std::string bytes = serialize_npy(NpyArray::from(
                          std::span<const float>(m.data(), static_cast<std::size_t>(m.size())), {3, 8}));
                      // The header still promises 24 floats, which is 96 bytes, but 89 are left
                      // after cutting seven.
                      p.write_bytes("cut.npy", bytes.substr(0, bytes.size() - 7));
                      j["embeddings"] = "cut.npy";
                      j.erase("sha256");
                  },
                  "Cannot read vocabulary array cut.npy", false},
        PackFault{"semantic_object_array",
                  [](const TemporaryPack& p, Json& j) {
                      // The header is put together by hand to declare elements of Python object
                      // type, which a float matrix cannot be read from.
                      std::string header = "{'descr': '|O', 'fortran_order': False, 'shape': (3, 8), }";
                      // Pads so that the data starts at a multiple of 64. The 10 counts the magic,
                      // version and length bytes, and the 1 the newline: 10 + 58 + 1 = 69, so 59
                      // spaces are added and the data starts at byte 128.
                      header += std::string(64 - (10 + header.size() + 1) % 64, ' ') + "\n";
                      // The explicit length is needed because the last byte is zero, and a plain C
                      // string would end before it.
                      std::string bytes = std::string("\x93NUMPY\x01\x00", 8);
                      // The header length is stored as two bytes, low byte first: 118 gives 118
                      // and then 0.
                      bytes += static_cast<char>(header.size() & 0xFF);
                      bytes += static_cast<char>(header.size() >> 8);
                      // 24 elements of eight bytes match the declared shape, so the file is not
                      // short and the element type is left as the reason to refuse it.
                      p.write_bytes("objects.npy", bytes + header + std::string(24 * 8, '\0'));
                      j["embeddings"] = "objects.npy";
                      j.erase("sha256");
                  },
                  "Cannot read vocabulary array objects.npy", false},
        PackFault{"semantic_missing",
                  [](auto&, Json& j) {
                      j["embeddings"] = "absent.npy";
                      j.erase("sha256");
                  },
                  "Cannot read vocabulary array absent.npy", false},
        PackFault{"semantic_not_finite",
                  [](const TemporaryPack& p, Json& j) {
                      MatrixXfR m = random_matrix(3, 8, 1);
                      // The digest is computed from the array with the infinity in it, so the file
                      // passes as intact and the check on the values has to catch it.
                      m(1, 1) = std::numeric_limits<float>::infinity();
                      j["sha256"] = p.write_array("semantic.npy", m);
                  },
                  "Embedding rows must match vocabulary and contain finite numbers"},
        PackFault{"duplicate_after_folding", [](auto&, Json& j) { j["entries"][2]["word"] = "DOG"; },
                  "Vocabulary must contain unique, nonempty normalized words"},
        PackFault{"negative_frequency", [](auto&, Json& j) { j["entries"][1]["frequency"] = -2; },
                  "Frequencies must be finite, nonnegative, and have positive total"},
        PackFault{"missing_version", [](auto&, Json& j) { j.erase("version"); }, "'version'", false},
        PackFault{"missing_embeddings", [](auto&, Json& j) { j.erase("embeddings"); }, "'embeddings'", false},
        PackFault{"missing_entries", [](auto&, Json& j) { j.erase("entries"); }, "'entries'", false},
        PackFault{"entry_without_word", [](auto&, Json& j) { j["entries"][1].erase("word"); }, "'word'", false},
        PackFault{"entry_without_frequency", [](auto&, Json& j) { j["entries"][0].erase("frequency"); }, "'frequency'",
                  false},
        PackFault{"frequency_as_text", [](auto&, Json& j) { j["entries"][0]["frequency"] = "many"; }, "'frequency'", false},
        PackFault{"entries_not_a_list", [](auto&, Json& j) { j["entries"] = "none"; }, "'entries'", false},
        PackFault{"embeddings_not_text", [](auto&, Json& j) { j["embeddings"] = 5; }, "'embeddings'", false}),
    [](const ::testing::TestParamInfo<PackFault>& info) { return std::string(info.param.name); });

TEST(VocabularyPack, MalformedJsonOrMissingFileIsAClearError) {
    TemporaryPack pack;
    pack.write_bytes("vocabulary.json", "{\"schema\": \"tavrin-vocabulary-1\", ");
    EXPECT_THAT(load_error(pack.folder()), ::testing::StartsWith("Malformed JSON: "));
    // This is valid JSON, but an array has no schema key. It must give the schema message and not
    // a type error from the JSON library.
    pack.write_bytes("vocabulary.json", "[1, 2]");
    EXPECT_EQ(load_error(pack.folder()), "Unsupported vocabulary pack schema");
    pack.write_bytes("vocabulary.json", "[1, 2");
    EXPECT_THAT(load_error(pack.folder()), ::testing::StartsWith("Malformed JSON: "));
    // The wording for a missing folder is left open; the load just has to fail with some Error
    // text.
    EXPECT_FALSE(load_error(pack.folder() / "absent").empty());
}

// The pack text with `extra` spliced in as further top-level keys.
std::string with_extra_keys(const Json& pack, const std::string& extra) {
    std::string text = dump_compact(pack);
    // Position 1 is right after the opening brace: {"a":1} with "b": 2 becomes {"b": 2,"a":1}. The
    // added comma requires that the pack has at least one key of its own.
    return text.insert(1, extra + ",");
}

TEST(VocabularyPack, RecordsAndMetadataKeepEveryValueAsWritten) {
    TemporaryPack pack;
    Json json = pack.write_valid_pack({"dog", "cat", "bird"});
    // The integers sit at the edge of 64 bits: the larger is 2 to the 64th and fits no integer
    // type, so it becomes a float, while the one ending in 615 is the largest unsigned value. The
    // repeated key checks that the later value wins.
    const std::string exotic =
        R"("big": 18446744073709551616, "negative": -7, "unsigned": 18446744073709551615, "small": 1.5e-3,)"
        R"( "text": "caf\u00e9 \"q\" \ud83d\ude00", "twice": 1, "twice": 2, "nested": [[[{"a": [null, true, false, {}]}]]])";
    std::string text = with_extra_keys(json, exotic);
    const std::string first_entry = R"({"word":"dog",)";
    // Relies on the compact text starting the first entry with its word. If that text were not
    // found, replace would throw instead of quietly testing nothing.
    text.replace(text.find(first_entry), first_entry.size(), R"({"word":"dog","senses":[{"id":7,"synonyms":["Hound"]}],)");
    pack.write_bytes("vocabulary.json", text);
    const auto vocabulary = Vocabulary::load(pack.folder());

    Json expected = parse_json(text);  // the stored-record reader's view of the same text
    // Copied out before the key is erased, because the metadata is expected without the entries
    // while the records are compared with them.
    const Json entries = expected["entries"];
    expected.erase("entries");
    // Comparing the dumped text also covers key order and the form of numbers, which a comparison
    // by value could overlook.
    EXPECT_EQ(vocabulary->metadata().dump(), expected.dump());
    ASSERT_EQ(vocabulary->records().size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(vocabulary->records()[i].dump(), entries[i].dump());
    EXPECT_TRUE(vocabulary->metadata()["negative"].is_number_integer());
    EXPECT_TRUE(vocabulary->metadata()["unsigned"].is_number_unsigned());
    EXPECT_TRUE(vocabulary->metadata()["big"].is_number_float());
    EXPECT_EQ(vocabulary->metadata()["twice"], 2);
}

TEST(VocabularyPack, NestingDeeperThanTheLimitIsRefusedWithoutCopyingIt) {
    TemporaryPack pack;
    const Json json = pack.write_valid_pack({"dog", "cat"});
    // Produces a key whose value is that many arrays inside one another, opened and closed
    // correctly, so depth is the sole thing wrong with the text.
    const auto nested = [](std::size_t levels) {
        return R"("deep": )" + std::string(levels, '[') + std::string(levels, ']');
    };
    // The root object is one level: a value nested 254 more deep is the most that is accepted.
    pack.write_bytes("vocabulary.json", with_extra_keys(json, nested(PACK_JSON_MAX_DEPTH - 1)));
    EXPECT_EQ(Vocabulary::load(pack.folder())->size(), 2u);
    // The root object counts as a level too, so this is one past the limit, while the text before
    // it, with one array fewer, reached the limit exactly.
    pack.write_bytes("vocabulary.json", with_extra_keys(json, nested(PACK_JSON_MAX_DEPTH)));
    EXPECT_EQ(load_error(pack.folder()), "Malformed JSON: nesting deeper than 256 levels");
    pack.write_bytes("vocabulary.json", with_extra_keys(json, nested(200000)));  // far past any stack
    EXPECT_EQ(load_error(pack.folder()), "Malformed JSON: nesting deeper than 256 levels");
}

TEST(VocabularyPack, ContentAfterTheDocumentIsMalformed) {
    TemporaryPack pack;
    const Json json = pack.write_valid_pack({"dog", "cat"});
    // The first document is complete and valid, so a reader that stopped at its closing brace
    // would miss the second one.
    pack.write_bytes("vocabulary.json", dump_compact(json) + " {}");
    EXPECT_THAT(load_error(pack.folder()), ::testing::StartsWith("Malformed JSON: "));
}

TEST(VocabularyPack, NamedPipesAreRefusedWithoutWaitingForAWriter) {
    TemporaryPack pack;
    Json json = pack.write_valid_pack({"dog", "cat"});
    // Opening a pipe for reading normally blocks until a writer appears, so a loader that opened
    // it before checking the file type would hang here instead of failing.
    ASSERT_EQ(::mkfifo((pack.folder() / "pipe.npy").c_str(), 0600), 0);
    json["embeddings"] = "pipe.npy";
    json.erase("sha256");
    pack.write_json(json);
    EXPECT_EQ(load_error(pack.folder()), "Vocabulary pack file is not a regular file: pipe.npy");
    // The main array is made valid again so that loading gets as far as the lexical one. Its
    // message names the file type rather than the general integrity failure for additional arrays.
    json["embeddings"] = "semantic.npy";
    json["lexical_embeddings"] = "pipe.npy";
    pack.write_json(json);
    EXPECT_EQ(load_error(pack.folder()), "Vocabulary pack file is not a regular file: pipe.npy");

    // A fresh folder without a pack is used, since the pipe has to take the place of the JSON file
    // itself.
    TemporaryPack piped;
    ASSERT_EQ(::mkfifo((piped.folder() / "vocabulary.json").c_str(), 0600), 0);
    EXPECT_EQ(load_error(piped.folder()), "Vocabulary pack file is not a regular file: vocabulary.json");
}

}  // namespace
}  // namespace tavrin
