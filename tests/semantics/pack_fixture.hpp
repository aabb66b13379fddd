#pragma once

#include "contracts/matrix.hpp"
#include "core/json.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace tavrin::testing {

// A small pack written into a fresh temporary folder, removed again at the end of the test.
class TemporaryPack {
public:
    TemporaryPack();
    ~TemporaryPack();
    TemporaryPack(const TemporaryPack&) = delete;
    TemporaryPack& operator=(const TemporaryPack&) = delete;

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path pack_file() const { return folder_ / "vocabulary.json"; }

    // Writes `matrix` as a float32 NPY file in the pack folder; returns its sha256.
    std::string write_array(const std::string& name, const MatrixXfR& matrix) const;
    // Writes any bytes under the pack folder.
    void write_bytes(const std::string& name, const std::string& bytes) const;
    void write_json(const Json& pack) const;

    // A valid pack of `words` with random unit vectors, a lexical view and 3-D coordinates.
    Json write_valid_pack(const std::vector<std::string>& words) const;

private:
    std::filesystem::path folder_;
};

// Random rows with a fixed seed.
MatrixXfR random_matrix(int rows, int cols, unsigned seed);

// Records where entries of the same group share a hypernym; `group_of` maps entry -> group id.
std::vector<Json> hypernym_records(const std::vector<int>& group_of);

// 400 entries in 40 clusters of 10 around random centres; records group them by cluster.
struct Clustered {
    MatrixXfR vectors;
    std::vector<Json> records;
};
Clustered clustered(int clusters = 40, int members = 10, float noise = 0.35f);

}  // namespace tavrin::testing
