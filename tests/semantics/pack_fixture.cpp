/*
 * Builds the on-disk packs and synthetic vectors for the semantic tests. A TemporaryPack owns one
 * uniquely named folder. Writing an array returns the hash that the pack's JSON quotes, so the
 * arrays go to disk before the JSON does. The free functions draw from fixed seeds, so repeated
 * calls give equal data.
 */
#include "pack_fixture.hpp"

#include "core/files.hpp"
#include "core/hashing.hpp"
#include "core/npy.hpp"
#include "core/random.hpp"

namespace tavrin::testing {

namespace fs = std::filesystem;

TemporaryPack::TemporaryPack() {
    folder_ = fs::temp_directory_path() / ("tavrin-pack-" + random_hex_id());
    fs::create_directories(folder_);
    // The path must exist before it can be made canonical, so this follows the creation.
    folder_ = fs::canonical(folder_);
}

TemporaryPack::~TemporaryPack() {
    // The error code overload reports a failed removal here instead of throwing out of the
    // destructor, which would end the test program.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

std::string TemporaryPack::write_array(const std::string& name, const MatrixXfR& matrix) const {
    const std::vector<float> values(matrix.data(), matrix.data() + matrix.size());
    write_npy(folder_ / name, NpyArray::from(values, {static_cast<std::size_t>(matrix.rows()),
                                                      static_cast<std::size_t>(matrix.cols())}));
    return sha256_file(folder_ / name);
}

void TemporaryPack::write_bytes(const std::string& name, const std::string& bytes) const {
    write_file_atomic(folder_ / name, bytes);
}

void TemporaryPack::write_json(const Json& pack) const { write_bytes("vocabulary.json", dump_indented(pack)); }

Json TemporaryPack::write_valid_pack(const std::vector<std::string>& words) const {
    const int n = static_cast<int>(words.size());
    Json pack = {{"schema", "tavrin-vocabulary-1"}, {"version", "test-1"}, {"embeddings", "semantic.npy"}};
    pack["sha256"] = write_array("semantic.npy", random_matrix(n, 8, 1));
    pack["lexical_embeddings"] = "lexical.npy";
    pack["lexical_sha256"] = write_array("lexical.npy", random_matrix(n, 4, 2));
    pack["map3d"] = "map.npy";
    pack["map3d_sha256"] = write_array("map.npy", random_matrix(n, 3, 3));
    pack["source"] = "fixture";
    Json entries = Json::array();
    // Frequencies fall with the index: 100, 50, 33.3 for the first three words.
    for (int i = 0; i < n; ++i) entries.push_back({{"word", words[i]}, {"frequency", 100.0 / (i + 1)}, {"note", i}});
    pack["entries"] = entries;
    write_json(pack);
    return pack;
}

MatrixXfR random_matrix(int rows, int cols, unsigned seed) {
    Random random(seed);
    MatrixXfR m(rows, cols);
    // Filled row by row, so with the same seed and width a shorter matrix equals the first rows of
    // a longer one.
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) m(r, c) = static_cast<float>(random.normal());
    }
    return m;
}

// Groups {0, 0, 1} give w0 and w1 the hypernym g0, and w2 the hypernym g1.
std::vector<Json> hypernym_records(const std::vector<int>& group_of) {
    std::vector<Json> records;
    for (std::size_t i = 0; i < group_of.size(); ++i) {
        records.push_back({{"word", "w" + std::to_string(i)},
                           {"senses", Json::array({{{"hypernyms", Json::array({"g" + std::to_string(group_of[i])})}}})}});
    }
    return records;
}

Clustered clustered(int clusters, int members, float noise) {
    const MatrixXfR centres = random_matrix(clusters, 24, 3);
    const MatrixXfR jitter = random_matrix(clusters * members, 24, 4);
    Clustered result;
    result.vectors.resize(clusters * members, 24);
    std::vector<int> group_of;
    for (int c = 0; c < clusters; ++c) {
        for (int m = 0; m < members; ++m) {
            const int row = c * members + m;
            // With 10 members, member 3 of cluster 2 lands on row 23, so row / members recovers
            // the cluster.
            result.vectors.row(row) = centres.row(c) + noise * jitter.row(row) + Eigen::RowVectorXf::Constant(24, 2.0f);
            group_of.push_back(c);
        }
    }
    result.records = hypernym_records(group_of);
    return result;
}

}  // namespace tavrin::testing
