/*
 * Tests the fitting of per-dimension weights to a person's similarity judgements, and the saving,
 * loading and use of those weights. Synthetic pairs drive the checks on input, gradient and
 * optimiser failure, while a recorded reference on words of the shipped pack checks the numbers of
 * a fit. In both, the last session is held out and its error decides what the report says. A fit
 * that does not help, or fails, must leave weights of one, and a refused fit must leave the object
 * as it was.
 */
#include "semantics/personal_semantic_transform.hpp"

#include "core/error.hpp"
#include "core/files.hpp"
#include "semantics/vocabulary.hpp"
#include "semantics/weighted_cosine_loss.hpp"
#include "pack_fixture.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace tavrin {
namespace {

// Pairs, responses and session labels as one aligned set.
struct PairSet {
    // Row i holds the two vector rows of pair i; responses[i] and sessions[i] belong to the same
    // pair, so the three must have equal length.
    PairTable pairs;
    std::vector<double> responses;
    std::vector<std::string> sessions;
};

// `per_session[s]` pairs in session s, cycling over `rows` words, with plain cosines as responses.
PairSet plain_pairs(const MatrixXfR& vectors, const std::vector<int>& per_session) {
    PairSet set;
    int total = 0;
    for (int n : per_session) total += n;
    set.pairs.resize(total, 2);
    int i = 0;
    for (std::size_t s = 0; s < per_session.size(); ++s) {
        for (int k = 0; k < per_session[s]; ++k, ++i) {
            // The two steps differ, so partners vary: with 30 rows, pair 7 joins rows 7 and 22.
            // Where both land on one row, the second moves on by one: with 5 rows, pair 2 gives 2
            // and 7 % 5 = 2, which becomes 3.
            const auto a = i % vectors.rows(), b = (3 * i + 1) % vectors.rows();
            set.pairs(i, 0) = a;
            set.pairs(i, 1) = b == a ? (b + 1) % vectors.rows() : b;
            const auto u = vectors.row(set.pairs(i, 0)).cast<double>(), v = vectors.row(set.pairs(i, 1)).cast<double>();
            // The cosine is taken in double, and a zero row would make it not a number, so callers
            // pass vectors with non-zero rows.
            set.responses.push_back(u.dot(v) / (u.norm() * v.norm()));
            set.sessions.push_back("s" + std::to_string(s + 1));
        }
    }
    return set;
}

// What a transform with all weights at one must return: the same directions at length one.
MatrixXfR row_normalised(const MatrixXfR& vectors) {
    MatrixXfR result = vectors;
    result.rowwise().normalize();
    return result;
}

TEST(PersonalSemanticTransform, RefusesBadInputBeforeAnythingChanges) {
    const MatrixXfR vectors = testing::random_matrix(30, 8, 7);
    const PairSet valid = plain_pairs(vectors, {40, 40, 40});
    struct Case {
        const char* name;
        PairSet set;
        const char* message;
    };
    std::vector<Case> cases;
    // Each change is applied to a fresh copy of the valid set, so a case breaks one thing and
    // leaves the rest in order.
    auto add = [&](const char* name, auto change, const char* message) {
        PairSet set = valid;
        change(set);
        cases.push_back({name, std::move(set), message});
    };
    const char* aligned = "Aligned pairs, responses, and session groups are required";
    const char* enough = "Personal metric requires at least 60 pairs across three sessions";
    add("a response short", [](PairSet& s) { s.responses.pop_back(); }, aligned);
    add("a session short", [](PairSet& s) { s.sessions.pop_back(); }, aligned);
    add("three columns", [](PairSet& s) { s.pairs.conservativeResize(Eigen::NoChange, 3); }, aligned);
    // With 30 vectors the last valid row is 29, so 30 is the first index past the end.
    add("entry past the last row", [](PairSet& s) { s.pairs(5, 1) = 30; }, "Pair entries must be rows of the vectors");
    add("negative entry", [](PairSet& s) { s.pairs(0, 0) = -1; }, "Pair entries must be rows of the vectors");
    // 20 + 20 + 19 is one pair short although there are three sessions; the next case has 120
    // pairs but only two sessions. Both limits share one message.
    cases.push_back({"59 pairs", plain_pairs(vectors, {20, 20, 19}), enough});
    cases.push_back({"two sessions", plain_pairs(vectors, {60, 60}), enough});
    add("a response not finite", [](PairSet& s) { s.responses[3] = std::numeric_limits<double>::quiet_NaN(); }, enough);
    // 74 pairs pass the overall minimum, but the last session holds only 14. The next case has 69
    // pairs with 30 held out, which leaves 20 + 19 = 39 for training.
    cases.push_back({"14 held out", plain_pairs(vectors, {30, 30, 14}), "Need at least 40 training and 15 session-held-out pairs"});
    cases.push_back({"39 training", plain_pairs(vectors, {20, 19, 30}), "Need at least 40 training and 15 session-held-out pairs"});

    PersonalSemanticTransform fitted;
    fitted.fit(vectors, valid.pairs, valid.responses, valid.sessions);
    // Weights and report are copied, not referenced, so that a refused fit that altered the object
    // would show up in the comparison below.
    const Eigen::VectorXf weights = *fitted.weights();
    const Json report = *fitted.report();
    for (const Case& c : cases) {
        PersonalSemanticTransform fresh;
        // Each bad set goes to an object that was never fitted and to one that was: the first must
        // stay empty, the second must keep its earlier fit.
        for (PersonalSemanticTransform* transform : {&fresh, &fitted}) {
            try {
                transform->fit(vectors, c.set.pairs, c.set.responses, c.set.sessions);
                ADD_FAILURE() << c.name << ": accepted";
            } catch (const InvalidArgument& error) {
                EXPECT_STREQ(error.what(), c.message) << c.name;
            }
        }
        EXPECT_FALSE(fresh.weights()) << c.name;
        EXPECT_FALSE(fresh.report()) << c.name;
        EXPECT_EQ(*fitted.weights(), weights) << c.name;
        EXPECT_EQ(*fitted.report(), report) << c.name;
    }
}

TEST(PersonalSemanticTransform, LossGradientMatchesFiniteDifferences) {
    const MatrixXfR vectors = testing::random_matrix(12, 6, 3);
    const PairSet set = plain_pairs(vectors, {9, 9, 9});
    Eigen::MatrixXd left(set.pairs.rows(), 6), right(set.pairs.rows(), 6);
    std::vector<double> responses;
    for (Eigen::Index i = 0; i < set.pairs.rows(); ++i) {
        left.row(i) = vectors.row(set.pairs(i, 0)).cast<double>();
        right.row(i) = vectors.row(set.pairs(i, 1)).cast<double>();
        // Scaling and shifting moves the targets off the plain cosines, so equal weights do not
        // fit them exactly: a cosine of 0.5 becomes 0.45.
        responses.push_back(0.8 * set.responses[static_cast<std::size_t>(i)] + 0.05);
    }
    const WeightedCosineLoss loss(left, right, responses, 0.3);
    // Six values 0.6 apart, from -1.7 to 1.3, so each dimension is checked at a different point on
    // both sides of zero.
    const Eigen::VectorXd z = Eigen::VectorXd::LinSpaced(6, -1.7, 1.3);
    // The probes below write their gradients into a separate vector; sharing one would overwrite
    // the gradient at z that is being checked.
    Eigen::VectorXd gradient(6), unused(6);
    loss(z, gradient);
    for (Eigen::Index k = 0; k < 6; ++k) {
        const double h = 1e-6;
        Eigen::VectorXd up = z, down = z;
        up[k] += h;
        down[k] -= h;
        // The central difference cancels the first-order error in h. The tolerance has an absolute
        // part for slopes near zero and a relative part: a slope of 0.02 may be off by 3e-7.
        const double numeric = (loss(up, unused) - loss(down, unused)) / (2 * h);
        EXPECT_NEAR(gradient[k], numeric, 1e-7 + 1e-5 * std::abs(numeric)) << "dimension " << k;
    }
}

// The reference script's pairs of shipped-pack words, fitted as the script fitted them.
class ShippedPackPairs : public ::testing::Test {
protected:
    // Runs once for the suite, so the pack is loaded a single time and the tests share the static
    // members, which they must only read.
    static void SetUpTestSuite() {
        fixture_ = parse_json(read_file(std::filesystem::path(TAVRIN_SOURCE_ROOT) /
                                        "tests/semantics/data/personal_metric_reference.json"));
        vocabulary_ = Vocabulary::load();
        vectors_.resize(static_cast<Eigen::Index>(fixture_["words"].size()), vocabulary_->vectors().cols());
        for (std::size_t i = 0; i < fixture_["words"].size(); ++i) {
            const auto row = vocabulary_->find(fixture_["words"][i].get<std::string>());
            ASSERT_TRUE(row) << fixture_["words"][i] << " is no longer in the shipped pack";
            // Row i is the vector of fixture word i, not of vocabulary row i. The fixture's pairs
            // index its own word list, so they stay valid when the pack's row order changes.
            vectors_.row(static_cast<Eigen::Index>(i)) = vocabulary_->vectors().row(static_cast<Eigen::Index>(*row));
        }
    }

    // Both response sets use the same pairs, sessions and regularization; the name picks only the
    // responses, so a different outcome comes from them alone.
    static PersonalSemanticTransform fit(const char* responses_name) {
        const Json& pairs = fixture_["pairs"];
        PairTable table(static_cast<Eigen::Index>(pairs.size()), 2);
        for (std::size_t i = 0; i < pairs.size(); ++i) {
            table(static_cast<Eigen::Index>(i), 0) = pairs[i][0];
            table(static_cast<Eigen::Index>(i), 1) = pairs[i][1];
        }
        const auto responses = fixture_[responses_name]["responses"].get<std::vector<double>>();
        const auto sessions = fixture_["sessions"].get<std::vector<std::string>>();
        PersonalSemanticTransform transform;
        transform.fit(vectors_, table, responses, sessions, fixture_["regularization"]);
        return transform;
    }

    static inline Json fixture_;
    static inline std::shared_ptr<Vocabulary> vocabulary_;
    static inline MatrixXfR vectors_;
};

TEST_F(ShippedPackPairs, APlantedMetricIsLearnedAndBeatsThePlainCosine) {
    const PersonalSemanticTransform transform = fit("planted_metric");
    const Json& reference = fixture_["planted_metric"];
    const Json& report = *transform.report();
    std::vector<std::string> keys;
    for (const auto& item : report.items()) keys.push_back(item.key());
    // The keys are compared as a sequence, so their order in the report counts as well as their
    // presence.
    EXPECT_EQ(keys, (std::vector<std::string>{"experimental", "active", "baseline_mse", "personal_mse", "held_out_session",
                                              "train_pairs", "test_pairs", "regularization", "version"}));
    EXPECT_EQ(report["experimental"], true);
    EXPECT_EQ(report["active"], true);
    // Each machine builds its own pack, and its linear algebra rounds differently on different
    // processors: the pairs' cosines, and so both errors, move by about half a percent from the
    // script's numbers (0.45 % on a second processor). 2 % still tells a wrong fit.
    EXPECT_NEAR(report["baseline_mse"].get<double>(), reference["baseline_mse"].get<double>(),
                0.02 * reference["baseline_mse"].get<double>());
    EXPECT_NEAR(report["personal_mse"].get<double>(), reference["scipy_personal_mse"].get<double>(),
                0.02 * reference["scipy_personal_mse"].get<double>());
    EXPECT_EQ(report["held_out_session"], "session-4");
    EXPECT_EQ(report["train_pairs"], 150);
    EXPECT_EQ(report["test_pairs"], 50);
    EXPECT_EQ(report["regularization"], 0.05);
    EXPECT_EQ(report["version"], "diagonal-metric-1");

    // The planted metric weighs the first third up and the second third down.
    const Eigen::VectorXf& weights = *transform.weights();
    // Integer division: 256 columns would give thirds of 85, and the 86 columns left at the end
    // are not checked.
    const Eigen::Index third = weights.size() / 3;
    EXPECT_GT(weights.head(third).mean(), 1.0f);
    EXPECT_LT(weights.segment(third, third).mean(), 1.0f);
    // Each weight must stay between 1/e and e, about 0.37 to 2.72, so no dimension can vanish or
    // take over.
    EXPECT_TRUE((weights.array() >= std::exp(-1.0f) && weights.array() <= std::exp(1.0f)).all());
}

TEST_F(ShippedPackPairs, PlainCosineWithNoiseLeavesTheIdentity) {
    const PersonalSemanticTransform transform = fit("plain_cosine_noise");
    EXPECT_EQ((*transform.report())["active"], false);
    // Checks the reference itself: the script's fit must not have cut the error by more than 2 %.
    // With a baseline of 0.100, its personal error has to be 0.098 or higher.
    EXPECT_FALSE(fixture_["plain_cosine_noise"]["scipy_personal_mse"].get<double>() <
                 0.98 * fixture_["plain_cosine_noise"]["baseline_mse"].get<double>());
    EXPECT_TRUE(transform.weights()->isOnes());
    // Weights of one still normalise the rows, so the result is compared with unit rows and not
    // with the input.
    EXPECT_TRUE(transform.transform(vectors_).isApprox(row_normalised(vectors_), 1e-6f));
}

TEST_F(ShippedPackPairs, SavedTransformReloadsBitIdenticalAndGivesTheVocabularyAView) {
    const TempDir folder;
    const PersonalSemanticTransform transform = fit("planted_metric");
    transform.save(folder / "personal.json");
    const PersonalSemanticTransform reloaded = PersonalSemanticTransform::load(folder / "personal.json");
    EXPECT_EQ(*reloaded.report(), *transform.report());
    const MatrixXfR view = transform.transform(vocabulary_->vectors());
    // Exact equality on purpose: a weight that lost digits on its way through the JSON text would
    // change the view.
    EXPECT_TRUE(reloaded.transform(vocabulary_->vectors()) == view);
    EXPECT_TRUE(view.rowwise().norm().isOnes(1e-5f));

    const auto shared = std::make_shared<const MatrixXfR>(view);
    const auto model = vocabulary_->relevance_model_for(shared);
    ASSERT_NE(model, nullptr);
    // The view needs a model of its own; getting the vocabulary's model back would mean the
    // personal vectors were ignored.
    EXPECT_NE(model.get(), &vocabulary_->relevance_model());
    EXPECT_EQ(vocabulary_->semantic_relevance("dog", shared).size(), static_cast<Eigen::Index>(vocabulary_->size()));
}

TEST(PersonalSemanticTransform, FailedOptimiserLeavesTheIdentity) {
    // A training word whose vector is not a number makes the loss undefined at the start.
    MatrixXfR vectors = testing::random_matrix(30, 8, 5);
    PairSet set = plain_pairs(vectors, {40, 40, 40});
    // Set after the pairs are built, because plain_pairs computes the responses from these vectors
    // and a response that is not finite would be refused before the optimiser ran.
    vectors(set.pairs(0, 0), 2) = std::numeric_limits<float>::quiet_NaN();
    // Pairs 80 to 119 are the held-out third session. They are moved off the damaged word 0, as
    // pair 90 is with 90 % 30 = 0, so the baseline error stays finite while training still meets
    // the bad vector through pair 0.
    for (Eigen::Index i = 80; i < 120; ++i) {
        if (set.pairs(i, 0) == set.pairs(0, 0)) set.pairs(i, 0) = (set.pairs(0, 0) + 1) % 30;
        if (set.pairs(i, 1) == set.pairs(0, 0)) set.pairs(i, 1) = (set.pairs(0, 0) + 2) % 30;
    }
    PersonalSemanticTransform transform;
    const Json& report = transform.fit(vectors, set.pairs, set.responses, set.sessions);
    EXPECT_EQ(report["active"], false);
    EXPECT_TRUE(std::isfinite(report["baseline_mse"].get<double>()));
    EXPECT_TRUE(transform.weights()->isOnes());
}

TEST(PersonalSemanticTransform, TransformBeforeAFitAndInconsistentWeights) {
    const MatrixXfR vectors = testing::random_matrix(5, 4, 1);
    const PersonalSemanticTransform empty;
    // Without a fit the input comes back unchanged, not even normalised, unlike after a fit that
    // ended with weights of one.
    EXPECT_TRUE(empty.transform(vectors) == vectors);

    const TempDir folder;
    EXPECT_THROW(empty.save(folder / "none.json"), Error);
    EXPECT_FALSE(std::filesystem::exists(folder / "none.json"));

    // Three positive weights are a valid file by themselves. The mismatch can only show once
    // vectors with four columns arrive, so loading succeeds and transforming throws.
    write_file_atomic(folder / "three.json", R"({"weights": [1, 2, 0.5], "report": {}})");
    const auto three = PersonalSemanticTransform::load(folder / "three.json");
    try {
        three.transform(vectors);
        FAIL() << "a width that differs from the weights was transformed";
    } catch (const Error& error) {
        EXPECT_STREQ(error.what(), "Invalid personal semantic transform");
    }
}

TEST(PersonalSemanticTransform, LoadRefusesDamagedFiles) {
    const TempDir folder;
    // Each text breaks one rule, and all must end in the same message, including the one the JSON
    // parser itself rejects. 1e39 is a finite double but lies beyond the largest float, about
    // 3.4e38.
    const std::vector<std::pair<const char*, std::string>> files = {
        {"not JSON", "{\"weights\": [1, 2"},
        {"a list", "[1, 2]"},
        {"no weights", R"({"report": {}})"},
        {"no report", R"({"weights": [1, 2]})"},
        {"report not an object", R"({"weights": [1, 2], "report": 3})"},
        {"weights not a list", R"({"weights": 1, "report": {}})"},
        {"no weight", R"({"weights": [], "report": {}})"},
        {"a zero weight", R"({"weights": [1, 0], "report": {}})"},
        {"a negative weight", R"({"weights": [1, -2], "report": {}})"},
        {"a weight past float", R"({"weights": [1, 1e39], "report": {}})"},
        {"a text weight", R"({"weights": [1, "2"], "report": {}})"},
    };
    for (const auto& [name, text] : files) {
        write_file_atomic(folder / "damaged.json", text);
        try {
            PersonalSemanticTransform::load(folder / "damaged.json");
            ADD_FAILURE() << name << ": loaded";
        } catch (const Error& error) {
            EXPECT_STREQ(error.what(), "Invalid personal semantic transform") << name;
        }
    }
}

}  // namespace
}  // namespace tavrin
