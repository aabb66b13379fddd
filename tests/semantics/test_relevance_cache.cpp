/*
 * Tests that a relevance fit stored on disk can stand in for a new one. Each test writes a
 * clustered pack, loads it with its own cache folder and compares models or counts stored files.
 * The key ties a file to the pack's content, so a changed pack or a cut-down vocabulary gets
 * another fit. Damaged files and an unusable folder must cost no more than fitting again.
 */
#include "semantics/relevance_cache.hpp"
#include "semantics/vocabulary.hpp"

#include "core/files.hpp"
#include "pack_fixture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>

namespace tavrin {
namespace {

namespace fs = std::filesystem;
using testing::clustered;
using testing::TemporaryPack;

// A calibrated pack: 400 clustered entries whose records share hypernyms by cluster.
Json write_clustered_pack(const TemporaryPack& pack) {
    // The clusters come from fixed seeds, so writing the pack again produces the same vectors and
    // records.
    const testing::Clustered data = clustered();
    Json json = {{"schema", "tavrin-vocabulary-1"}, {"version", "clustered-1"}, {"embeddings", "semantic.npy"}};
    json["sha256"] = pack.write_array("semantic.npy", data.vectors);
    Json entries = Json::array();
    for (std::size_t i = 0; i < data.records.size(); ++i) {
        Json record = data.records[i];
        // Frequencies cycle from 1 to 7: row 6 gets 7 and row 7 gets 1 again.
        record["frequency"] = 1.0 + static_cast<double>(i % 7);
        entries.push_back(record);
    }
    json["entries"] = entries;
    pack.write_json(json);
    return json;
}

// Bit for bit: the stored fit must be the fit.
void expect_same_fit(const SemanticRelevance& a, const SemanticRelevance& b) {
    for (const auto& [x, y] : {std::pair{a.null_mean(), b.null_mean()}, std::pair{a.null_std(), b.null_std()},
                              std::pair{a.slope(), b.slope()}, std::pair{a.intercept(), b.intercept()}}) {
        // Comparing bytes is stricter than ==, which would accept 0.0 for -0.0.
        EXPECT_EQ(std::memcmp(&x, &y, sizeof x), 0) << x << " vs " << y;
    }
    EXPECT_EQ(a.calibration().dump(), b.calibration().dump());
    EXPECT_TRUE(a.directions() == b.directions());
    // Row 3 serves as a probe, so both models need at least four entries.
    EXPECT_TRUE(a.relevance(3) == b.relevance(3));
}

class RelevanceCacheTest : public ::testing::Test {
protected:
    void SetUp() override { write_clustered_pack(pack); }

    std::shared_ptr<Vocabulary> load() { return Vocabulary::load(pack.folder(), cache.path()); }
    std::vector<fs::path> stored_files() const {
        std::vector<fs::path> files;
        // The iteration order is unspecified, so taking the front of this list is only meaningful
        // while one file is stored.
        for (const auto& entry : fs::directory_iterator(cache.path())) files.push_back(entry.path());
        return files;
    }

    TemporaryPack pack;
    TempDir cache;
};

TEST_F(RelevanceCacheTest, AStoredFitIsBitIdenticalToAFreshFit) {
    const auto fresh = Vocabulary::load(pack.folder());
    ASSERT_EQ(fresh->relevance_model().calibration()["method"], "wordnet-calibrated-logistic");
    const auto first = load();
    expect_same_fit(first->relevance_model(), fresh->relevance_model());  // fitted, then stored
    ASSERT_EQ(stored_files().size(), 1u);
    const auto second = load();
    expect_same_fit(second->relevance_model(), fresh->relevance_model());  // read back
    EXPECT_EQ(stored_files().size(), 1u);
}

TEST_F(RelevanceCacheTest, AStoredFitIsUsedOnlyForTheSamePackFiles) {
    const RelevanceFit real = load()->relevance_model().fit();
    // The identity is taken from the stored file, so the planted fit lands under exactly the key
    // the next load asks for.
    const std::string identity = parse_json(read_file(stored_files().front()))["key"]["identity"];
    RelevanceFit planted = real;
    planted.slope = 3.25;  // a recognisable fit under the same key shows that the file is read
    write_cached_fit({cache.path(), identity}, planted);
    EXPECT_EQ(load()->relevance_model().slope(), 3.25);

    // Another vocabulary.json is another identity: fitted afresh.
    Json json = write_clustered_pack(pack);
    json["description"] = "changed";
    pack.write_json(json);
    // Vectors and records are unchanged, so the new fit gives the real slope again; 3.25 here
    // would mean the old file was used.
    EXPECT_EQ(load()->relevance_model().slope(), real.slope);
}

TEST_F(RelevanceCacheTest, DamagedFilesAreIgnoredAndRewritten) {
    const RelevanceFit real = load()->relevance_model().fit();
    const fs::path stored = stored_files().front();
    const std::string good = read_file(stored);
    const std::string changed_digit = [&] {
        std::string text = good;
        // The searched text is 9 characters long, so this is the first character of the number. A
        // slope of 2.5 becomes 3.5: still valid JSON, so parsing alone cannot notice it.
        const auto at = text.find("\"slope\": ") + 9;
        text[at] = text[at] == '9' ? '8' : static_cast<char>(text[at] + 1);
        return text;
    }();
    // The explicit length of 10 keeps the leading zero byte, at which a plain C string would end.
    for (const std::string& damaged : {good.substr(0, good.size() / 2), std::string("\x00\xff garbage", 10), changed_digit,
                                       std::string("{}"), std::string()}) {
        write_file_atomic(stored, damaged);
        const auto vocabulary = load();
        EXPECT_EQ(vocabulary->relevance_model().slope(), real.slope);
        // Read directly with the identity from the good copy: the right slope above could come
        // from a new fit alone, this shows the file was replaced too.
        const std::optional<RelevanceFit> rewritten = read_cached_fit({cache.path(), parse_json(good)["key"]["identity"]});
        ASSERT_TRUE(rewritten.has_value());
        EXPECT_EQ(rewritten->slope, real.slope);
    }
}

TEST_F(RelevanceCacheTest, CutDownVocabulariesHaveTheirOwnFitsUnlessTheyKeepEveryRow) {
    const auto whole = load();
    whole->relevance_model();
    whole->subset(400)->relevance_model();
    EXPECT_EQ(stored_files().size(), 1u);  // all 400 rows in order: the same content
    const auto part = whole->subset(120);
    const auto fresh_part = Vocabulary::load(pack.folder())->subset(120);
    expect_same_fit(part->relevance_model(), fresh_part->relevance_model());
    EXPECT_EQ(stored_files().size(), 2u);
    // The second cut to 120 must reuse the stored fit: the count of 3 below leaves room only for
    // the whole, the 120 and the selection.
    expect_same_fit(whole->subset(120)->relevance_model(), fresh_part->relevance_model());
    whole->select(std::vector<std::string>{"w5", "w3"})->relevance_model();
    EXPECT_EQ(stored_files().size(), 3u);
}

TEST_F(RelevanceCacheTest, AFolderThatCannotBeWrittenOnlyCostsTheFit) {
    // A regular file in the folder's place blocks writing whatever rights the user has, even for
    // root.
    const fs::path blocked = cache.path() / "blocked";
    write_file_atomic(blocked, "a file where the folder should be");
    const auto vocabulary = Vocabulary::load(pack.folder(), blocked);
    EXPECT_EQ(vocabulary->relevance_model().calibration()["method"], "wordnet-calibrated-logistic");
}

}  // namespace
}  // namespace tavrin
