/*
 * Checks the classification and ranking metrics in two ways: against a stored reference file, and
 * against small cases worked out by hand. The reference tests go through reference(), numbers()
 * and expect_close(), which walks expected and actual values side by side. The remaining tests pin
 * down what happens at the edges: empty input, a single class, bad arguments and results that
 * cannot be scored.
 */
#include "core/error.hpp"
#include "core/files.hpp"
#include "research/metrics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tavrin;

namespace {

const Json& reference() {
    // The file is read on the first call and then shared by the tests in this process; being
    // const, it cannot be changed by one test for another.
    static const Json data = parse_json(read_file(std::string(TAVRIN_TEST_DATA_DIR) + "/metrics_reference.json"));
    return data;
}

std::vector<double> numbers(const Json& list) { return list.get<std::vector<double>>(); }

// Numbers compared to 1e-12, nulls and structure exactly.
void expect_close(const Json& actual, const Json& expected, const std::string& where) {
    // The expected value's kind picks the branch, so a null where a number is due fails at the
    // assertion before get is reached.
    if (expected.is_number()) {
        ASSERT_TRUE(actual.is_number()) << where << ": " << actual;
        EXPECT_NEAR(actual.get<double>(), expected.get<double>(), 1e-12) << where;
    } else if (expected.is_array()) {
        ASSERT_TRUE(actual.is_array()) << where << ": " << actual;
        // The sizes must match before the loop indexes into actual. The path grows on the way
        // down, so a failure reads like calibration[2].bin.
        ASSERT_EQ(actual.size(), expected.size()) << where;
        for (std::size_t i = 0; i < expected.size(); ++i) expect_close(actual[i], expected[i], where + "[" + std::to_string(i) + "]");
    } else if (expected.is_object()) {
        // The loop covers the expected keys, so extra keys in actual pass unnoticed, while a
        // missing one makes at() throw.
        for (const auto& [key, value] : expected.items()) expect_close(actual.at(key), value, where + "." + key);
    } else {
        EXPECT_EQ(actual, expected) << where;
    }
}

}  // namespace

TEST(MetricsTest, WilsonIntervalsMatchTheReference) {
    for (const auto& c : reference()["wilson"]) {
        // A reference case holds the successes, the total and the expected interval, in that
        // order.
        expect_close(wilson_json(c[0].get<double>(), c[1].get<double>()), c[2], "wilson " + c.dump());
    }
    // With no trials there is no proportion to put an interval around, so the result is empty; a
    // negative total is treated the same way.
    EXPECT_FALSE(wilson_interval(0, 0).has_value());
    EXPECT_FALSE(wilson_interval(3, -1).has_value());
    EXPECT_EQ((*wilson_interval(0, 10))[0], 0.0);
    EXPECT_DOUBLE_EQ((*wilson_interval(10, 10))[1], 1.0);  // to rounding, as in NumPy
}

TEST(MetricsTest, BinaryMetricsMatchScikitLearn) {
    for (const auto& c : reference()["binary"]) {
        // The threshold comes from the case, so the reference is not tied to the function's
        // default.
        const Json result = binary_metrics(numbers(c["labels"]), numbers(c["probabilities"]), c["threshold"].get<double>());
        for (const char* key : {"accuracy", "accuracy_ci95", "balanced_accuracy", "roc_auc", "precision", "recall", "f1",
                                "confusion_matrix", "brier_score", "ece", "calibration", "roc_curve", "prevalence",
                                "constant_prevalence_brier"}) {
            expect_close(result[key], c[key], key);
        }
        EXPECT_EQ(result["n"], c["labels"].size());
        EXPECT_EQ(result["balanced_chance"], 0.5);
    }
}

TEST(MetricsTest, BinaryMetricsKeysAndBinEdges) {
    const Json result = binary_metrics(std::vector<double>{1, 0, 1}, std::vector<double>{1.0, 0.1, 0.5});
    std::vector<std::string> keys;
    for (const auto& [key, value] : result.items()) keys.push_back(key);
    // Comparing vectors also fixes the order of the keys, so moving a field in the result breaks
    // this test.
    EXPECT_EQ(keys, (std::vector<std::string>{"n", "positives", "negatives", "accuracy", "accuracy_ci95", "balanced_accuracy",
                                              "roc_auc", "precision", "recall", "f1", "confusion_matrix", "brier_score", "ece",
                                              "calibration", "roc_curve", "balanced_chance", "prevalence",
                                              "majority_baseline_accuracy", "constant_prevalence_brier", "interval_assumption"}));
    // 1.0 falls in the last bin, 0.1 in bin 1.
    std::vector<int> bins;
    // Of the ten bins only the three that hold a point are listed. 1.0 * 10 would give bin 10,
    // which does not exist, so the top value is put in bin 9.
    for (const auto& point : result["calibration"]) bins.push_back(point["bin"].get<int>());
    EXPECT_EQ(bins, (std::vector<int>{1, 5, 9}));
}

TEST(MetricsTest, SingleClassAndEmptyInputs) {
    // Without negatives, the measures that need both classes have no value and come back as null
    // or empty. Precision still has one, because whatever is called positive here is right.
    const Json ones = binary_metrics(std::vector<double>{1, 1, 1}, std::vector<double>{0.2, 0.7, 0.9});
    EXPECT_TRUE(ones["balanced_accuracy"].is_null());
    EXPECT_TRUE(ones["roc_auc"].is_null());
    EXPECT_TRUE(ones["roc_curve"]["false_positive_rate"].empty());
    EXPECT_TRUE(ones["roc_curve"]["thresholds"].empty());
    EXPECT_EQ(ones["majority_baseline_accuracy"], 1.0);
    EXPECT_EQ(ones["precision"], 1.0);

    // Neither probability reaches the threshold, so precision is 0 / 0; it is reported as 0 and
    // not as null.
    const Json nothing_positive = binary_metrics(std::vector<double>{0, 1}, std::vector<double>{0.1, 0.2});
    EXPECT_EQ(nothing_positive["precision"], 0.0);
    EXPECT_EQ(nothing_positive["f1"], 0.0);

    // Empty input is an ordinary outcome with a status, unlike the malformed input tested next.
    EXPECT_EQ(binary_metrics(std::vector<double>{}, std::vector<double>{}), (Json{{"n", 0}, {"status", "unavailable"}}));
}

TEST(MetricsTest, InputErrors) {
    // Returns the error's text, or a fixed phrase when nothing is thrown, so a call that wrongly
    // succeeds fails the comparison. Another exception type is not caught and fails the test by
    // itself.
    auto message_of = [](const std::function<void()>& action) -> std::string {
        try {
            action();
        } catch (const InvalidArgument& error) {
            return error.what();
        }
        return "no failure";
    };
    const std::string mismatch = "Labels and probabilities must be matching one-dimensional arrays.";
    const std::string range = "Probabilities must be finite and in [0, 1].";
    EXPECT_EQ(message_of([] { calibration_curve(std::vector<double>{1, 0}, std::vector<double>{0.5}); }), mismatch);
    EXPECT_EQ(message_of([] { binary_metrics(std::vector<double>{1, 0}, std::vector<double>{0.5}); }), mismatch);
    EXPECT_EQ(message_of([] { calibration_curve(std::vector<double>{1}, std::vector<double>{1.5}); }), range);
    // NaN is neither below 0 nor above 1, so the range test alone would let it through; the finite
    // check is what rejects it.
    EXPECT_EQ(message_of([] { binary_metrics(std::vector<double>{1}, std::vector<double>{NAN}); }), range);
    EXPECT_EQ(message_of([] { binary_metrics(std::vector<double>{1, 0}, std::vector<double>{-0.1, 0.2}); }), range);
    EXPECT_EQ(message_of([] { binary_metrics(std::vector<double>{2, 0}, std::vector<double>{0.5, 0.2}); }),
              "Binary metrics require labels 0 or 1.");
}

TEST(MetricsTest, RankingMetricsOverCommittedResults) {
    const std::vector<Json> results{
        // Target first, ranking of records, entropies present.
        {{"target", "sea"}, {"ranking", {{{"word", "sea"}, {"score", 0.9}}, {{"word", "bee"}, {"score", 0.1}}}},
         {"vocabulary_size", 32}, {"probes", 10}, {"initial_entropy", 3.0}, {"final_entropy", 1.0}},
        // Target third among plain words; probes from the history's length.
        {{"target", "we"}, {"ranking", {"bee", "sea", "we", "ape"}}, {"candidate_count", 16},
         {"history", Json::array({1, 2, 3, 4})}},
        // Target absent: rank infinity.
        {{"target", "ape"}, {"ranking", {"bee"}}, {"vocabulary_size", 32}, {"trials", 6}},
        // Not scored: no target, empty ranking.
        {{"target", nullptr}, {"ranking", {"bee"}}},
        {{"target", "sea"}, {"ranking", Json::array()}},
    };
    const Json metrics = ranking_metrics(results);
    // The three scored results have ranks 1, 3 and infinity. That puts one of three in the top 1
    // and two of three in the top 3; widening to the top 5 adds none.
    EXPECT_EQ(metrics["n"], 3);
    EXPECT_DOUBLE_EQ(metrics["top1"].get<double>(), 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(metrics["top3"].get<double>(), 2.0 / 3.0);
    EXPECT_DOUBLE_EQ(metrics["top5"].get<double>(), 2.0 / 3.0);
    // The reciprocal ranks are 1, 1/3 and 0. A missing target adds 0 but still counts in the
    // divisor.
    EXPECT_DOUBLE_EQ(metrics["mrr"].get<double>(), (1.0 + 1.0 / 3.0) / 3.0);
    expect_close(metrics["top1_ci95"], wilson_json(1, 3), "top1_ci95");
    // Chance is the mean of one over the number of candidates, with candidate_count used where
    // vocabulary_size is absent.
    EXPECT_DOUBLE_EQ(metrics["chance"].get<double>(), (1.0 / 32 + 1.0 / 16 + 1.0 / 32) / 3.0);
    EXPECT_DOUBLE_EQ(metrics["mean_probes"].get<double>(), (10.0 + 4.0 + 6.0) / 3.0);
    // Only the first result has entropies: (3 - 1) / 10 probes = 0.2. The others are left out of
    // this mean, not counted as 0.
    EXPECT_DOUBLE_EQ(metrics["entropy_reduction_per_probe"].get<double>(), 0.2);

    std::vector<Json> without_size = results;
    // One scored result without a size makes chance null as a whole, not a mean over the other
    // two. The change is made on a copy, so results stays whole for the last check.
    without_size[1].erase("candidate_count");
    const Json undefined = ranking_metrics(without_size);
    EXPECT_TRUE(undefined["chance"].is_null());

    // The last two entries, a null target and an empty ranking, leave nothing to score, so a
    // reason is given in place of means over zero results.
    EXPECT_EQ(ranking_metrics({results[3], results[4]}),
              (Json{{"n", 0}, {"status", "unavailable"}, {"reason", "No revealed committed trials."}}));
}
