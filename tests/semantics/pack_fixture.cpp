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
    folder_ = fs::canonical(folder_);
}

TemporaryPack::~TemporaryPack() {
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
    for (int i = 0; i < n; ++i) entries.push_back({{"word", words[i]}, {"frequency", 100.0 / (i + 1)}, {"note", i}});
    pack["entries"] = entries;
    write_json(pack);
    return pack;
}

MatrixXfR random_matrix(int rows, int cols, unsigned seed) {
    Random random(seed);
    MatrixXfR m(rows, cols);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) m(r, c) = static_cast<float>(random.normal());
    }
    return m;
}

}  // namespace tavrin::testing
