/*
 * Checks how much a yes/no probe is expected to tell about the target: the entropy of the answer
 * minus the entropy that noise alone gives it. Small cases are worked by hand for the single-probe
 * call, which then serves as the reference for the batch call over a matrix with one probe per
 * row. A separate test fixes which response channel each probe kind is routed to.
 */
#include "inference/information_gain.hpp"
#include "contracts/probe_kinds.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace tavrin;

namespace {
Eigen::VectorXf row(std::initializer_list<float> values) {
    Eigen::VectorXf v(static_cast<Eigen::Index>(values.size()));
    Eigen::Index i = 0;
    for (const float x : values) v(i++) = x;
    return v;
}
}  // namespace

TEST(InformationGainTest, BinaryEntropyEdges) {
    // At 0 and 1 the formula contains 0 times log 0; the result must be tiny and positive, not
    // NaN, so the probability has to be kept off both ends.
    EXPECT_GT(binary_entropy(0.0), 0.0);
    EXPECT_LT(binary_entropy(0.0), 1e-10);
    EXPECT_GT(binary_entropy(1.0), 0.0);
    EXPECT_LT(binary_entropy(1.0), 1e-10);
    EXPECT_NEAR(binary_entropy(0.5), std::log(2.0), 1e-15);
    Eigen::ArrayXd p(3);
    p << 0.0, 0.5, 0.15;
    const Eigen::ArrayXd h = binary_entropy(p);
    EXPECT_NEAR(h(2), binary_entropy(0.15), 1e-15);
}

TEST(InformationGainTest, WorkedExamples) {
    const Eigen::VectorXd two = Eigen::VectorXd::Constant(2, 0.5);
    // A yes comes with probability 0.5 x 0.85 + 0.5 x 0.15 = 0.5, so the gain is 0.69315 - 0.42271
    // = 0.27044.
    EXPECT_NEAR(information_gain(two, row({1, 0})), std::log(2.0) - binary_entropy(0.15), 1e-12);
    EXPECT_NEAR(information_gain(two, row({1, 0})), 0.27044, 1e-5);
    const Eigen::VectorXd four = Eigen::VectorXd::Constant(4, 0.25);
    // Here a yes has probability 0.25 x 0.85 + 0.75 x 0.15 = 0.325 with entropy 0.63058; less
    // 0.42271 that leaves 0.20787.
    EXPECT_NEAR(information_gain(four, row({1, 0, 0, 0})), 0.20787, 1e-5);
    // Uninformative relations and a settled posterior give nothing.
    EXPECT_EQ(information_gain(four, row({1, 1, 1, 1})), 0.0);
    EXPECT_EQ(information_gain(four, row({0, 0, 0, 0})), 0.0);
    Eigen::VectorXd settled = Eigen::VectorXd::Zero(4);
    settled(2) = 1.0;
    EXPECT_NEAR(information_gain(settled, row({1, 0, 1, 0})), 0.0, 1e-9);
}

TEST(InformationGainTest, BatchMatchesSingleForBinaryAndGradedRows) {
    Eigen::VectorXd posterior(6);
    posterior << 0.3, 0.05, 0.2, 0.15, 0.1, 0.2;
    MatrixXfR relations(4, 6);
    relations << 1, 0, 0, 1, 0, 1,  //
        0, 0, 0, 0, 0, 1,           //
        0.9f, 0.1f, 0.5f, 0.2f, 0.7f, 1,  //
        1, 1, 1, 1, 1, 1;
    const auto auto_flags = information_gain_batch(posterior, relations, 0.8, 0.9);
    const auto all_graded = information_gain_batch(posterior, relations, 0.8, 0.9, std::vector<bool>(4, true));
    // Only row 2 holds values between 0 and 1, so it is the one that needs the graded treatment;
    // flagging the binary rows too, as above, gives the same numbers.
    const auto none_graded = information_gain_batch(posterior, relations, 0.8, 0.9, std::vector<bool>{false, false, true, false});
    ASSERT_EQ(auto_flags.size(), 4);
    for (Eigen::Index k = 0; k < 4; ++k) {
        const double single = information_gain(posterior, relations.row(k).transpose(), 0.8, 0.9);
        EXPECT_NEAR(auto_flags(k), single, 1e-6) << k;
        EXPECT_NEAR(all_graded(k), single, 1e-6) << k;
        EXPECT_NEAR(none_graded(k), single, 1e-6) << k;
    }
    EXPECT_EQ(auto_flags(3), 0.0);
    Eigen::VectorXd sens(4), spec(4);
    sens << 0.6, 0.7, 0.8, 0.9;
    spec << 0.95, 0.85, 0.75, 0.65;
    const auto per_row = information_gain_batch(posterior, relations, sens, spec);
    for (Eigen::Index k = 0; k < 4; ++k) {
        EXPECT_NEAR(per_row(k), information_gain(posterior, relations.row(k).transpose(), sens(k), spec(k)), 1e-6);
    }
    EXPECT_EQ(information_gain_batch(posterior, MatrixXfR(0, 6), 0.85, 0.85).size(), 0);
}

TEST(ProbeKindsTest, ChannelRouting) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"neutral", "recognition"}, {"fixation", "recognition"}, {"semantic_group", "semantic"},
        {"length", "letter"},       {"position", "letter"},      {"category", "semantic"},
        {"contrast", "semantic"},   {"finalist", "recognition"}, {"mystery", "recognition"},
    };
    // An unknown kind such as "mystery" falls back to recognition and raises nothing.
    for (const auto& [kind, channel] : cases) EXPECT_EQ(channel_for_kind(kind), channel) << kind;
    // The two predicates are separate from the routing: semantic_group goes to the semantic
    // channel and is graded, yet does not count as a semantic kind.
    EXPECT_FALSE(is_semantic_kind("semantic_group"));
    EXPECT_TRUE(is_graded_kind("semantic_group"));
}
