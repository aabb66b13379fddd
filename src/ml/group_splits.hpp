#pragma once

#include "ml/estimator.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace tavrin {
class Random;
}

namespace tavrin::ml {

// One train/test division of rows by group: no group has rows on both sides.
struct GroupFold {
    std::vector<Eigen::Index> train_rows;     // ascending
    std::vector<Eigen::Index> test_rows;      // ascending
    std::vector<std::string> train_groups;    // sorted, distinct
    std::vector<std::string> test_groups;     // sorted, distinct
};

// Distinct group names in ascending order.
std::vector<std::string> distinct_groups(const std::vector<std::string>& groups);

// The rows whose group is among `held_out` form the test part; all others train.
GroupFold hold_out_groups(const std::vector<std::string>& groups, const std::vector<std::string>& held_out);

// One fold per distinct group, that group held out, in ascending group order.
std::vector<GroupFold> leave_one_group_out(const std::vector<std::string>& groups);

// A seeded random split holding out ⌈test_fraction · groups⌉ of the distinct groups (at least one,
// and at least one group left for training). Needs two or more distinct groups.
GroupFold group_shuffle_split(const std::vector<std::string>& groups, double test_fraction, std::uint64_t seed);

// Replaces the labels of each group (ascending group order) by a random permutation of themselves,
// so labels never move between groups. Without groups (empty list) all rows form one group.
void shuffle_within_groups(Labels& labels, const std::vector<std::string>& groups, Random& rng);

// Rows `rows` of a matrix or label vector, in the given order.
Matrix take_rows(const Matrix& x, const std::vector<Eigen::Index>& rows);
Labels take_rows(const Labels& y, const std::vector<Eigen::Index>& rows);

}  // namespace tavrin::ml
