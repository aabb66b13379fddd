/*
 * Divides rows into train and test parts by group name, and permutes labels inside groups. Both
 * split builders pick names from the sorted distinct list and leave the row assignment to
 * hold_out_groups, which tests each row's name once, so a group cannot land on both sides. Because
 * names are sorted, random draws refer to the same groups however the rows are ordered.
 */
#include "ml/group_splits.hpp"

#include "core/random.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace tavrin::ml {

std::vector<std::string> distinct_groups(const std::vector<std::string>& groups) {
    const std::set<std::string> unique(groups.begin(), groups.end());
    return {unique.begin(), unique.end()};
}

GroupFold hold_out_groups(const std::vector<std::string>& groups, const std::vector<std::string>& held_out) {
    // A held-out name that no row carries has no effect: the group lists of the fold are collected
    // from the rows, not from this set.
    const std::set<std::string> test(held_out.begin(), held_out.end());
    GroupFold fold;
    std::set<std::string> train_names, test_names;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const auto row = static_cast<Eigen::Index>(i);
        if (test.count(groups[i])) {
            fold.test_rows.push_back(row);
            test_names.insert(groups[i]);
        } else {
            fold.train_rows.push_back(row);
            train_names.insert(groups[i]);
        }
    }
    fold.train_groups.assign(train_names.begin(), train_names.end());
    fold.test_groups.assign(test_names.begin(), test_names.end());
    return fold;
}

std::vector<GroupFold> leave_one_group_out(const std::vector<std::string>& groups) {
    std::vector<GroupFold> folds;
    for (const auto& group : distinct_groups(groups)) folds.push_back(hold_out_groups(groups, {group}));
    return folds;
}

GroupFold group_shuffle_split(const std::vector<std::string>& groups, double test_fraction, std::uint64_t seed) {
    const auto names = distinct_groups(groups);
    if (names.size() < 2) throw InvalidArgument("A grouped split needs at least two distinct groups.");
    // Written as a negated range so that NaN is refused too.
    if (!(test_fraction > 0.0 && test_fraction < 1.0)) throw InvalidArgument("The held-out fraction must lie strictly between 0 and 1.");
    const auto count = names.size();
    // Five groups at 0.25 give ceil(1.25) = 2 held out. Two groups at 0.9 give 2, which the clamp
    // lowers to 1 so that one group remains for training.
    const auto test_count = std::clamp<std::size_t>(static_cast<std::size_t>(std::ceil(test_fraction * static_cast<double>(count))), 1, count - 1);
    Random rng(seed);
    const auto picked = rng.choice(count, test_count, false);
    std::vector<std::string> held_out;
    for (const auto index : picked) held_out.push_back(names[index]);
    return hold_out_groups(groups, held_out);
}

void shuffle_within_groups(Labels& labels, const std::vector<std::string>& groups, Random& rng) {
    if (!groups.empty() && groups.size() != static_cast<std::size_t>(labels.size())) {
        throw InvalidArgument("Groups must have one entry per label.");
    }
    // Without groups, one placeholder name makes the loop run once, and the groups.empty() test
    // below admits every row.
    const auto names = groups.empty() ? std::vector<std::string>{""} : distinct_groups(groups);
    for (const auto& name : names) {
        std::vector<Eigen::Index> positions;
        for (Eigen::Index i = 0; i < labels.size(); ++i) {
            if (groups.empty() || groups[static_cast<std::size_t>(i)] == name) positions.push_back(i);
        }
        const auto order = rng.permutation(positions.size());
        // The copy is needed because labels are overwritten in place. Labels 1, 0, 0 with order 2,
        // 0, 1 become 0, 1, 0.
        Labels original(static_cast<Eigen::Index>(positions.size()));
        for (std::size_t k = 0; k < positions.size(); ++k) original[static_cast<Eigen::Index>(k)] = labels[positions[k]];
        for (std::size_t k = 0; k < positions.size(); ++k) labels[positions[k]] = original[static_cast<Eigen::Index>(order[k])];
    }
}

Matrix take_rows(const Matrix& x, const std::vector<Eigen::Index>& rows) { return x(rows, Eigen::all); }

Labels take_rows(const Labels& y, const std::vector<Eigen::Index>& rows) { return y(rows); }

}  // namespace tavrin::ml
