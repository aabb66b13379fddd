/*
 * Trains a forest of binary decision trees on bootstrap samples and predicts by averaging the
 * class 1 fractions of the leaves a row reaches. All trees share parallel node arrays, where a
 * node is an index and each tree is known by its root. For each tree, fitting draws row counts,
 * turns them into weights and lets a builder append nodes recursively, choosing splits by Gini
 * impurity over a random subset of features. Parents are appended before their children, and
 * loading relies on that order to reject links that could loop.
 */
#include "ml/random_forest.hpp"

#include "core/random.hpp"
#include "ml/state_io.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace tavrin::ml {
namespace {

// Values closer than this are treated as equal when placing a threshold.
constexpr double kFeatureTolerance = 1e-7;

// A feature of −1 means no usable split. The score is negated impurity, so higher is better, and
// the infinite start lets the first valid candidate win.
struct Split {
    Eigen::Index feature = -1;
    double threshold = 0.0;
    double score = -std::numeric_limits<double>::infinity();  // −(w_left·gini_left + w_right·gini_right)
};

// Weights 3 and 1 give 4 − (9 + 1) / 4 = 1.5, which is the total 4 times a Gini of 0.375. An empty
// side returns 0 and avoids a division by zero.
double weighted_gini_mass(double negative, double positive) {
    const double total = negative + positive;
    if (total <= 0.0) return 0.0;
    return total - (negative * negative + positive * positive) / total;  // total · gini
}

}  // namespace

// Grows a tree straight into the forest's node arrays. It keeps references to the forest, data,
// labels and generator, so these must outlive it.
class TreeBuilder {
public:
    TreeBuilder(RandomForestClassifier& forest, const Matrix& x, const Labels& y, Random& rng)
        : forest_(forest), x_(x), y_(y), rng_(rng),
          max_features_(std::max<Eigen::Index>(1, static_cast<Eigen::Index>(std::sqrt(static_cast<double>(x.cols()))))) {}

    // Grows one tree over `rows` (distinct rows) with per-row weights; returns its root index.
    std::int64_t grow(std::vector<Eigen::Index> rows, const Vector& weights) {
        // Only the address is kept, so the weights must live until growing ends. They are indexed
        // by row number in x, not by position in the row list.
        weights_ = &weights;
        return grow_node(rows, 0);
    }

private:
    // Appends to all five arrays together, so one index addresses a node in each. The node starts
    // as a leaf, with −1 for its feature and links, and stays one unless a split is found.
    std::int64_t add_node() {
        forest_.features_.push_back(-1);
        forest_.thresholds_.push_back(0.0);
        forest_.left_.push_back(-1);
        forest_.right_.push_back(-1);
        forest_.positive_fraction_.push_back(0.0);
        return static_cast<std::int64_t>(forest_.features_.size() - 1);
    }

    // Adds the node first and then its subtrees, so children always have larger indexes than their
    // parent. The recursion can reallocate the arrays, which is why nodes are handled by index and
    // each link is stored after its subtree is complete. The row list is emptied when the node
    // splits.
    std::int64_t grow_node(std::vector<Eigen::Index>& rows, int depth) {
        const auto node = add_node();
        double negative = 0.0, positive = 0.0;
        for (const auto row : rows) (y_[row] == 1 ? positive : negative) += (*weights_)[row];
        forest_.positive_fraction_[static_cast<std::size_t>(node)] = positive / (negative + positive);

        const auto& params = forest_.params_;
        const auto count = static_cast<Eigen::Index>(rows.size());
        const bool depth_reached = params.max_depth > 0 && depth >= params.max_depth;
        // The leaf minimum counts distinct rows, so a row drawn three times counts once. With a
        // minimum of 5, nine rows cannot fill two leaves and the node stops. A node with weight in
        // only one class is already pure.
        if (depth_reached || count < 2 || count < 2 * params.min_samples_leaf || negative == 0.0 || positive == 0.0) {
            return node;
        }
        const Split split = best_split(rows, negative, positive);
        if (split.feature < 0) return node;

        std::vector<Eigen::Index> left_rows, right_rows;
        // Equal values go left, and predict_proba must use the same comparison for a training row
        // to reach the leaf it was counted in.
        for (const auto row : rows) (x_(row, split.feature) <= split.threshold ? left_rows : right_rows).push_back(row);
        // Frees this list before descending; otherwise each ancestor on a deep path would hold its
        // rows until the recursion returned.
        rows.clear();
        rows.shrink_to_fit();
        forest_.features_[static_cast<std::size_t>(node)] = split.feature;
        forest_.thresholds_[static_cast<std::size_t>(node)] = split.threshold;
        const auto left = grow_node(left_rows, depth + 1);
        forest_.left_[static_cast<std::size_t>(node)] = left;
        const auto right = grow_node(right_rows, depth + 1);
        forest_.right_[static_cast<std::size_t>(node)] = right;
        return node;
    }

    // Visits features in random order until max_features non-constant ones have been tried.
    Split best_split(const std::vector<Eigen::Index>& rows, double negative, double positive) {
        const Eigen::Index min_leaf = forest_.params_.min_samples_leaf;
        const auto count = static_cast<Eigen::Index>(rows.size());
        const double parent_score = -weighted_gini_mass(negative, positive);
        Split best;
        std::vector<Eigen::Index> order(static_cast<std::size_t>(x_.cols()));
        std::iota(order.begin(), order.end(), Eigen::Index{0});
        entries_.resize(rows.size());
        Eigen::Index tried = 0;
        for (std::size_t drawn = 0; drawn < order.size() && tried < max_features_; ++drawn) {
            // Draws without repeats by swapping a random remaining feature into the current place:
            // with 5 features and 2 drawn, the pick falls in 2 to 4.
            const auto pick = drawn + static_cast<std::size_t>(rng_.integers(0, static_cast<std::int64_t>(order.size() - drawn)));
            std::swap(order[drawn], order[pick]);
            const Eigen::Index feature = order[drawn];
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const auto row = rows[i];
                // The row's weight goes to its own class and 0 to the other, so running sums give
                // both class totals.
                entries_[i] = {x_(row, feature), y_[row] == 1 ? 0.0 : (*weights_)[row], y_[row] == 1 ? (*weights_)[row] : 0.0};
            }
            std::sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.value < b.value; });
            // A feature that is constant among these rows does not use up one of the tries, so a
            // node may look at more than max_features_ features.
            if (entries_.back().value <= entries_.front().value + kFeatureTolerance) continue;  // constant here
            ++tried;
            double left_negative = 0.0, left_positive = 0.0;
            // Entry i is the last one on the left; stopping one short keeps the right side
            // non-empty.
            for (Eigen::Index i = 0; i + 1 < count; ++i) {
                // The sums are updated before the checks below, because skipped positions still
                // belong to the left side of later candidates.
                left_negative += entries_[static_cast<std::size_t>(i)].negative;
                left_positive += entries_[static_cast<std::size_t>(i)].positive;
                if (i + 1 < min_leaf || count - (i + 1) < min_leaf) continue;
                const double value = entries_[static_cast<std::size_t>(i)].value;
                const double next = entries_[static_cast<std::size_t>(i + 1)].value;
                // A cut between nearly equal values is skipped, so the threshold always falls in a
                // real gap.
                if (next <= value + kFeatureTolerance) continue;
                const double score = -weighted_gini_mass(left_negative, left_positive) -
                                     weighted_gini_mass(negative - left_negative, positive - left_positive);
                if (score > best.score) {
                    double threshold = value + (next - value) / 2.0;
                    // Values 2 and 3 give 2.5. For very large values the midpoint can round up to
                    // next, which would send next's rows left as well; falling back to value keeps
                    // the two apart.
                    if (threshold >= next) threshold = value;
                    best = {feature, threshold, score};
                }
            }
        }
        // Weights 2 and 2 have mass 2; a split into two halves of 1 and 1 scores −(1 + 1) = −2, no
        // better than the parent, so the node stays a leaf.
        if (best.feature >= 0 && best.score <= parent_score) best.feature = -1;  // no impurity decrease
        return best;
    }

    struct Entry {
        double value;
        double negative;
        double positive;
    };

    RandomForestClassifier& forest_;
    const Matrix& x_;
    const Labels& y_;
    Random& rng_;
    const Eigen::Index max_features_;
    const Vector* weights_ = nullptr;
    // Sorting buffer reused by the nodes. Sharing it works because best_split is done with it
    // before grow_node recurses.
    std::vector<Entry> entries_;
};

RandomForestClassifier::RandomForestClassifier(RandomForestParams params) : params_(params) {
    if (params_.trees < 1) throw InvalidArgument("A random forest needs at least one tree.");
    if (params_.max_depth < 0) throw InvalidArgument("A random forest's maximum depth must be 0 (unlimited) or positive.");
    if (params_.min_samples_leaf < 1) throw InvalidArgument("A random forest's leaves need at least one sample.");
}

void RandomForestClassifier::fit(const Matrix& x, const Labels& y) {
    require_training_data(x, y);
    // The builders only append, so nodes from an earlier fit must be dropped first.
    roots_.clear();
    features_.clear();
    thresholds_.clear();
    left_.clear();
    right_.clear();
    positive_fraction_.clear();
    columns_ = x.cols();

    const Vector class_weights = sample_weights(y, params_.class_weight);
    const auto n = x.rows();
    Random master(params_.seed);
    Vector weights(n);
    for (int tree = 0; tree < params_.trees; ++tree) {
        // Each tree gets its own generator, so the number of draws one tree makes does not shift
        // the random stream of the next.
        Random rng(master.next_u64());
        Eigen::VectorXi draws = Eigen::VectorXi::Zero(n);
        // Draws n rows with replacement and keeps only the counts. For n = 4, draws 0, 2, 2, 3
        // give 1, 0, 2, 1, and row 1 is left out of this tree.
        for (Eigen::Index i = 0; i < n; ++i) ++draws[rng.integers(0, n)];
        std::vector<Eigen::Index> rows;
        for (Eigen::Index i = 0; i < n; ++i) {
            if (draws[i] > 0) rows.push_back(i);
        }
        // A row drawn twice with class weight 1.5 weighs 3, which stands in for repeating it in
        // the row list.
        weights = draws.cast<double>().cwiseProduct(class_weights);
        TreeBuilder builder(*this, x, y, rng);
        roots_.push_back(builder.grow(std::move(rows), weights));
    }
}

Matrix RandomForestClassifier::predict_proba(const Matrix& x) const {
    if (!is_fitted()) throw NotFittedError(type_name());
    require_columns(x, columns_, "random forest");
    Vector positive = Vector::Zero(x.rows());
    for (const auto root : roots_) {
        for (Eigen::Index row = 0; row < x.rows(); ++row) {
            auto node = static_cast<std::size_t>(root);
            // A feature of −1 marks a leaf and ends the walk. A NaN fails the comparison and goes
            // right.
            while (features_[node] >= 0) {
                node = static_cast<std::size_t>(x(row, features_[node]) <= thresholds_[node] ? left_[node] : right_[node]);
            }
            // Leaf fractions are averaged, not votes: 1.0, 0.5 and 0.0 from three trees give 0.5.
            positive[row] += positive_fraction_[node];
        }
    }
    positive /= static_cast<double>(roots_.size());
    Matrix proba(x.rows(), 2);
    proba.col(0) = 1.0 - positive.array();
    proba.col(1) = positive;
    return proba;
}

void RandomForestClassifier::save(StateWriter& writer) const {
    writer.put_int("trees", params_.trees);
    writer.put_int("max_depth", params_.max_depth);
    writer.put_int("min_samples_leaf", params_.min_samples_leaf);
    writer.put_text("class_weight", class_weight_name(params_.class_weight));
    writer.put_int("seed", static_cast<std::int64_t>(params_.seed));
    writer.put_bool("fitted", is_fitted());
    if (!is_fitted()) return;
    writer.put_int("columns", columns_);
    writer.put_ints("roots", roots_);
    writer.put_ints("features", features_);
    writer.put_reals("thresholds", thresholds_);
    writer.put_ints("left", left_);
    writer.put_ints("right", right_);
    writer.put_reals("positive_fraction", positive_fraction_);
}

std::unique_ptr<RandomForestClassifier> RandomForestClassifier::load(StateReader& reader) {
    RandomForestParams params;
    params.trees = static_cast<int>(reader.get_int("trees", 1, 1 << 20));
    params.max_depth = static_cast<int>(reader.get_int("max_depth", 0, 1 << 20));
    params.min_samples_leaf = static_cast<int>(reader.get_int("min_samples_leaf", 1, 1 << 30));
    params.class_weight = class_weight_from_name(reader.get_text("class_weight"));
    params.seed = static_cast<std::uint64_t>(reader.get_int("seed"));
    auto forest = std::make_unique<RandomForestClassifier>(params);
    if (!reader.get_bool("fitted")) return forest;
    forest->columns_ = reader.get_int("columns", 1, std::numeric_limits<std::int32_t>::max());
    forest->roots_ = reader.get_ints("roots");
    forest->features_ = reader.get_ints("features");
    forest->thresholds_ = reader.get_reals("thresholds");
    forest->left_ = reader.get_ints("left");
    forest->right_ = reader.get_ints("right");
    forest->positive_fraction_ = reader.get_reals("positive_fraction");

    // Every link must point forward inside the table, so prediction can neither leave it nor loop.
    const auto nodes = static_cast<std::int64_t>(forest->features_.size());
    const auto same = [&](std::size_t size) { return static_cast<std::int64_t>(size) == nodes; };
    // Sizes are checked first, since the loops below index the link arrays by node number.
    if (forest->roots_.size() != static_cast<std::size_t>(params.trees) || nodes == 0 || !same(forest->thresholds_.size()) ||
        !same(forest->left_.size()) || !same(forest->right_.size()) || !same(forest->positive_fraction_.size())) {
        fail_corrupted_state("forest node table sizes");
    }
    for (const auto root : forest->roots_) {
        if (root < 0 || root >= nodes) fail_corrupted_state("forest root index");
    }
    for (std::int64_t node = 0; node < nodes; ++node) {
        const auto i = static_cast<std::size_t>(node);
        const auto feature = forest->features_[i];
        if (feature >= forest->columns_ || feature < -1) fail_corrupted_state("forest feature index");
        // Only split nodes need valid links. A leaf keeps −1 in both, and prediction never follows
        // them.
        if (feature >= 0 && (forest->left_[i] <= node || forest->left_[i] >= nodes || forest->right_[i] <= node ||
                             forest->right_[i] >= nodes)) {
            fail_corrupted_state("forest child index");
        }
    }
    return forest;
}

}  // namespace tavrin::ml
