/*
 * Loads stored reference numbers and generates synthetic data for the classifier tests, and scores
 * their rankings. The JSON document is parsed once per process and its arrays are turned into
 * Eigen matrices, vectors and integer labels, while the synthetic problems depend on nothing but
 * their arguments, so a seed reproduces them.
 */
#pragma once

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/random.hpp"
#include "ml/estimator.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

namespace tavrin::ml::testing {

inline const Json& reference() {
    static const Json document =
        parse_json(read_file(std::filesystem::path(TAVRIN_TEST_DATA_DIR) / "reference.json"));
    return document;
}

// A JSON list of rows (null for NaN) as a matrix.
inline Matrix matrix_of(const Json& rows) {
    // The width comes from the first row, so there must be at least one row and later rows must
    // not be shorter.
    Matrix m(static_cast<Eigen::Index>(rows.size()), static_cast<Eigen::Index>(rows.at(0).size()));
    for (Eigen::Index i = 0; i < m.rows(); ++i) {
        for (Eigen::Index j = 0; j < m.cols(); ++j) {
            const auto& value = rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
            m(i, j) = value.is_null() ? std::numeric_limits<double>::quiet_NaN() : value.get<double>();
        }
    }
    return m;
}

inline Vector vector_of(const Json& values) {
    Vector v(static_cast<Eigen::Index>(values.size()));
    for (Eigen::Index i = 0; i < v.size(); ++i) v[i] = values[static_cast<std::size_t>(i)].get<double>();
    return v;
}

inline Labels labels_of(const Json& values) { return vector_of(values).cast<int>(); }

// Area under the ROC curve by the rank-sum formula, ties counted half.
inline double roc_auc(const Labels& truth, const Vector& score) {
    double wins = 0.0;
    double pairs = 0.0;
    for (Eigen::Index i = 0; i < truth.size(); ++i) {
        if (truth[i] != 1) continue;
        for (Eigen::Index j = 0; j < truth.size(); ++j) {
            if (truth[j] != 0) continue;
            pairs += 1.0;
            // With positives scored 0.8 and 0.4 and negatives 0.4 and 0.2, the wins are 1 + 1 +
            // 0.5 + 1 over 4 pairs, or 0.875. Without both classes present the result is 0/0, a
            // NaN.
            wins += score[i] > score[j] ? 1.0 : (score[i] == score[j] ? 0.5 : 0.0);
        }
    }
    return wins / pairs;
}

// Two Gaussian clouds whose means differ by `separation` along every column.
struct Problem {
    Matrix x;
    Labels y;
};
inline Problem gaussian_problem(Eigen::Index rows, Eigen::Index cols, double separation, std::uint64_t seed) {
    Random rng(seed);
    Problem p{Matrix(rows, cols), Labels(rows)};
    for (Eigen::Index i = 0; i < rows; ++i) {
        // Rows 0, 3, 6 and so on are positive, so 150 rows hold 50 positives and the classes are
        // unbalanced.
        p.y[i] = i % 3 == 0 ? 1 : 0;
        for (Eigen::Index j = 0; j < cols; ++j) p.x(i, j) = rng.normal() + (p.y[i] == 1 ? separation : 0.0);
    }
    return p;
}

}  // namespace tavrin::ml::testing
