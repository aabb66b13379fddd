/*
 * Checks the path from a response window to group coefficients: feature names resolve to columns,
 * project_group() projects those columns onto the temporal basis and averages them, and
 * encode_response_window() assembles signal and nuisance vectors with a quality and flags. The
 * end-to-end tests mostly start from an EvokedWindow, adding multiples of basis rows with evoke()
 * or overwriting features with set_after(). Because the basis rows are orthonormal, an evoked
 * multiple comes back as that coefficient divided by the number of usable members in its group,
 * which is where the expected numbers come from.
 */
#include "signals/channel_groups.hpp"
#include "contracts/feature_layout.hpp"
#include "signals/temporal_basis.hpp"
#include "signals/trial_encoding.hpp"
#include "signals_fixtures.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

namespace tavrin {
namespace {

using testing::feature_index;
using testing::jittered_times;
using testing::make_window;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr int kBefore = 15;
constexpr int kAfter = 46;

// The coefficients of one output group (three values) from a flat signal or nuisance vector.
Eigen::Vector3d group_of(const std::vector<double>& values, const std::vector<std::string>& names,
                         const std::string& group) {
    // The three coefficients of a group are adjacent, so finding the one ending in _0 locates the
    // other two.
    const auto at = std::find(names.begin(), names.end(), group + "_0");
    EXPECT_NE(at, names.end());
    const auto first = static_cast<std::size_t>(at - names.begin());
    return {values[first], values[first + 1], values[first + 2]};
}

// A window whose after-onset rows of `columns` carry `scale` times basis row `shape`.
struct EvokedWindow {
    ResponseWindow window = make_window(jittered_times(kBefore, kAfter, 11));
    // Must stay declared after `window`: members are initialised in declaration order, and this
    // one reads window.times.
    Eigen::MatrixXd basis = *temporal_basis(window.times).basis;

    // Adds to the column instead of replacing it, so repeated calls accumulate, and a column
    // already set to NaN stays NaN. Basis column k belongs to series row kBefore + k, because the
    // basis has no columns for times before onset.
    void evoke(const std::string& feature, int shape, double scale) {
        const int column = feature_index(feature);
        for (int k = 0; k < kAfter; ++k) {
            window.series(kBefore + k, column) += static_cast<float>(scale * basis(shape, k));
        }
    }
    void set_after(const std::string& feature, float value) {
        window.series.block(kBefore, feature_index(feature), kAfter, 1).setConstant(value);
    }
};

void expect_vector_near(const Eigen::Vector3d& actual, const Eigen::Vector3d& expected) {
    // isApprox() is relative to the size of the vectors and cannot match rounding noise against an
    // expected zero vector, so an absolute bound is the alternative. A NaN fails both tests.
    EXPECT_TRUE(actual.isApprox(expected, 1e-5) || (actual - expected).norm() < 1e-5)
        << actual.transpose() << " vs " << expected.transpose();
}

TEST(ChannelGroups, OutputNamesAndEveryMemberInTheFeatureLayout) {
    ASSERT_EQ(SIGNAL_NAMES.size(), 24U);
    EXPECT_EQ(SIGNAL_NAMES.front(), "pupil_0");
    EXPECT_EQ(SIGNAL_NAMES[3], "eyelid_0");
    EXPECT_EQ(SIGNAL_NAMES.back(), "eye_motion_2");
    ASSERT_EQ(NUISANCE_NAMES.size(), 12U);
    EXPECT_EQ(NUISANCE_NAMES.front(), "illumination_0");
    EXPECT_EQ(NUISANCE_NAMES.back(), "head_motion_2");
    for (std::size_t g = 0; g < SIGNAL_GROUPS.size(); ++g) {
        // Resolving skips unknown names silently, so comparing the counts is what reveals a member
        // that is misspelt or renamed in the layout.
        EXPECT_EQ(signal_group_columns()[g].size(), SIGNAL_GROUPS[g].members.size()) << SIGNAL_GROUPS[g].name;
    }
    for (std::size_t g = 0; g < NUISANCE_GROUPS.size(); ++g) {
        EXPECT_EQ(nuisance_group_columns()[g].size(), NUISANCE_GROUPS[g].members.size()) << NUISANCE_GROUPS[g].name;
    }
}

TEST(ChannelGroups, AMemberMissingFromTheLayoutIsSkipped) {
    const std::vector<ChannelGroup> groups = {{"a", {"x", "future_channel", "z"}}, {"b", {"future_channel"}}};
    const std::vector<std::vector<int>> columns = resolve_group_columns(groups, {"z", "y", "x"});
    // Columns follow the order of the members, not of the layout: x is at 2 and z at 0. Group b
    // keeps an empty entry, so positions still match the list of groups.
    EXPECT_THAT(columns, ElementsAre(ElementsAre(2, 0), IsEmpty()));
}

TEST(ProjectGroup, UsableColumnsNeedSixtyPercentFiniteAndAtLeastThree) {
    struct Case {
        int rows;
        int finite;
        bool usable;
    };
    for (const Case c : {Case{100, 59, false}, Case{100, 60, true}, Case{4, 2, false}, Case{4, 3, true},
                         Case{3, 3, true}, Case{10, 5, false}, Case{10, 6, true}}) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows, " + std::to_string(c.finite) + " finite");
        std::vector<double> times;
        // Times start at 0, so every row is a response row and the basis has as many columns as
        // the response has rows.
        for (int k = 0; k < c.rows; ++k) times.push_back(1.5 * k / c.rows);
        const Eigen::MatrixXd basis = *temporal_basis(times).basis;
        Eigen::MatrixXd response = Eigen::MatrixXd::Constant(c.rows, 1, kNan);
        // The finite values fill the first rows and the rest stay NaN. Of 10 rows, 6 finite ones
        // reach 60 percent and 5 do not; of 4 rows, 3 are 75 percent.
        for (int k = 0; k < c.finite; ++k) response(k, 0) = 1.0 + k;
        const Eigen::Vector3d result = project_group(response, std::vector<int>{0}, basis);
        EXPECT_EQ(result.allFinite(), c.usable);
        if (c.usable) {
            // Missing values count as the baseline level 0.
            const Eigen::VectorXd zero_filled = response.col(0).array().isFinite().select(response.col(0), 0.0);
            // The projection is not scaled up for the missing rows, so gaps pull the coefficients
            // towards zero.
            expect_vector_near(result, basis * zero_filled);
        }
    }
}

TEST(ProjectGroup, AveragesUsableColumnsAndGivesZerosWithoutColumns) {
    std::vector<double> times;
    for (int k = 0; k < 10; ++k) times.push_back(0.15 * k);
    const Eigen::MatrixXd basis = *temporal_basis(times).basis;
    Eigen::MatrixXd response(10, 3);
    response.col(0) = 2.0 * basis.row(0).transpose();
    response.col(1) = 4.0 * basis.row(1).transpose();
    response.col(2).setConstant(kNan);
    // The all-NaN column leaves the divisor as well as the sum: 2 / 2 = 1 and 4 / 2 = 2. Dividing
    // by three columns would give 2/3 and 4/3.
    expect_vector_near(project_group(response, std::vector<int>{0, 1, 2}, basis), Eigen::Vector3d(1.0, 2.0, 0.0));
    // Columns that exist but hold no usable data give NaN, meaning missing, whereas a group with
    // no columns at all gives plain zeros.
    EXPECT_TRUE(project_group(response, std::vector<int>{2}, basis).array().isNaN().all());
    EXPECT_TRUE(project_group(response, std::vector<int>{}, basis).isZero(0.0));
}

TEST(EncodeResponseWindow, ProjectsEachGroupOntoTheEvokedShapesAtObservedTimes) {
    EvokedWindow evoked;
    // Both members of the pupil group carry the same response, so their mean keeps the coefficient
    // at 1.
    evoked.evoke("iris_size_proxy_left", 0, 1.0);
    evoked.evoke("iris_size_proxy_right", 0, 1.0);
    evoked.evoke("left_ear", 1, 2.0);         // the right eye stays flat: the group mean halves it
    // The other fixation member stays flat, so -3 comes back as -1.5.
    evoked.evoke("gaze_velocity", 2, -3.0);
    // Averaged over three rotation members, 3 becomes 1; likewise nose_speed shares head_motion
    // with one flat member and gives 0.5.
    evoked.evoke("head_yaw", 0, 3.0);         // a confound: nuisance only
    evoked.evoke("nose_speed", 1, 1.0);
    // Pre-onset rows never enter the projection.
    evoked.window.series.topRows(kBefore).setConstant(50.0F);

    const TrialEncoding encoding = encode_response_window(evoked.window);
    ASSERT_EQ(encoding.signal.size(), 24U);
    ASSERT_EQ(encoding.nuisance.size(), 12U);
    const std::map<std::string, Eigen::Vector3d> signal = {
        {"pupil", {1.0, 0.0, 0.0}}, {"eyelid", {0.0, 1.0, 0.0}},   {"blink", {0.0, 0.0, 0.0}},
        {"fixation", {0.0, 0.0, -1.5}}, {"gaze_shift", {0.0, 0.0, 0.0}}, {"brow", {0.0, 0.0, 0.0}},
        {"mouth", {0.0, 0.0, 0.0}}, {"eye_motion", {0.0, 0.0, 0.0}},
    };
    for (const auto& [group, expected] : signal) {
        SCOPED_TRACE(group);
        expect_vector_near(group_of(encoding.signal, SIGNAL_NAMES, group), expected);
    }
    const std::map<std::string, Eigen::Vector3d> nuisance = {
        {"illumination", {0.0, 0.0, 0.0}}, {"pose_rotation", {1.0, 0.0, 0.0}},
        {"pose_translation", {0.0, 0.0, 0.0}}, {"head_motion", {0.0, 0.5, 0.0}},
    };
    for (const auto& [group, expected] : nuisance) {
        SCOPED_TRACE(group);
        expect_vector_near(group_of(encoding.nuisance, NUISANCE_NAMES, group), expected);
    }
    EXPECT_EQ(encoding.quality, 1.0);
    EXPECT_THAT(encoding.flags, IsEmpty());
}

TEST(EncodeResponseWindow, MalformedWindowsGiveMissingVectorsAndKeepTheirFlags) {
    ResponseWindow narrow = make_window(jittered_times(5, 20, 1));
    // The row count still matches the 25 times, but ten columns cannot hold the feature layout.
    narrow.series = MatrixXfR::Zero(25, 10);
    ResponseWindow short_series = make_window(jittered_times(5, 20, 1));
    // Here the columns are right and one row is lacking: 24 rows for 25 times.
    short_series.series.conservativeResize(24, Eigen::NoChange);
    for (ResponseWindow* window : {&narrow, &short_series}) {
        window->flags = {"frame_gap"};
        const TrialEncoding encoding = encode_response_window(*window);
        EXPECT_TRUE(std::all_of(encoding.signal.begin(), encoding.signal.end(), [](double v) { return std::isnan(v); }));
        EXPECT_TRUE(std::all_of(encoding.nuisance.begin(), encoding.nuisance.end(), [](double v) { return std::isnan(v); }));
        // The vectors keep their full length even when nothing can be encoded, so positions in
        // them remain meaningful.
        EXPECT_EQ(encoding.signal.size(), 24U);
        EXPECT_EQ(encoding.quality, 0.0);
        EXPECT_THAT(encoding.flags, ElementsAre("frame_gap"));
    }
}

TEST(EncodeResponseWindow, NeedsThreeResponseSamples) {
    ResponseWindow two = make_window({-0.2, -0.1, 0.0, 0.4});
    two.flags = {"tracking_gap"};
    const TrialEncoding none = encode_response_window(two);
    EXPECT_TRUE(std::isnan(none.signal[0]));
    EXPECT_EQ(none.quality, 0.0);
    // The reason is added to the window's own flags, and the expected order puts it first.
    EXPECT_THAT(none.flags, ElementsAre("no_response_samples", "tracking_gap"));

    // Three times from onset are enough, the one at 0 included. Quality stays at 1, so such a
    // short response carries no penalty of its own.
    const TrialEncoding three = encode_response_window(make_window({-0.2, 0.0, 0.4, 0.8}));
    EXPECT_EQ(three.quality, 1.0);
    EXPECT_THAT(three.flags, IsEmpty());
}

TEST(EncodeResponseWindow, QualityIsClampedWindowQualityTimesSignalCoverage) {
    struct Case {
        std::vector<std::string> missing_features;
        double window_quality;
        double quality;
        bool flagged;
    };
    const std::vector<Case> cases = {
        {{}, 1.7, 1.0, false},
        {{}, 0.5, 0.5, false},
        {{"blink_probability_proxy", "left_brow_height", "right_brow_height"}, 0.8, 0.8 * 18.0 / 24.0, false},
        // Infinite values count as missing.
        {{"iris_size_proxy_left=inf", "iris_size_proxy_right=-inf", "blink_probability_proxy", "left_brow_height",
          "right_brow_height", "mouth_opening", "lip_compression"},
         1.0, 0.0, true},
    };
    // Coverage is the share of the 24 signal values that are present. Without blink and brow, 18
    // remain and quality is 0.8 * 0.75 = 0.6, with no flag. Without pupil and mouth as well, only
    // 12 remain, and half is not enough: quality drops to 0 and the flag is set.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quality);
        EvokedWindow evoked;
        evoked.window.quality = c.window_quality;
        for (const std::string& entry : c.missing_features) {
            const auto equals = entry.find('=');
            // Without an equals sign, find() returns npos and substr() takes the whole entry as
            // the name. With one, std::stof turns "inf" or "-inf" into the infinity.
            const std::string name = entry.substr(0, equals);
            const float value = equals == std::string::npos ? std::numeric_limits<float>::quiet_NaN()
                                                            : std::stof(entry.substr(equals + 1));
            evoked.set_after(name, value);
        }
        const TrialEncoding encoding = encode_response_window(evoked.window);
        EXPECT_NEAR(encoding.quality, c.quality, 1e-12);
        EXPECT_EQ(encoding.flags == std::vector<std::string>{"insufficient_response_coverage"}, c.flagged);
    }
}

TEST(EncodeResponseWindow, AllSignalGroupsMissingGivesNoCoverage) {
    EvokedWindow evoked;
    for (const ChannelGroup& group : SIGNAL_GROUPS) {
        for (const std::string& member : group.members) evoked.set_after(member, std::numeric_limits<float>::quiet_NaN());
    }
    // A rotation feature belongs to no signal group, so its nuisance coefficient must survive, 3 /
    // 3 = 1, while every signal value is missing.
    evoked.evoke("head_roll", 0, 3.0);
    const TrialEncoding encoding = encode_response_window(evoked.window);
    EXPECT_TRUE(std::all_of(encoding.signal.begin(), encoding.signal.end(), [](double v) { return std::isnan(v); }));
    expect_vector_near(group_of(encoding.nuisance, NUISANCE_NAMES, "pose_rotation"), {1.0, 0.0, 0.0});
    EXPECT_EQ(encoding.quality, 0.0);
    EXPECT_THAT(encoding.flags, ElementsAre("insufficient_response_coverage"));
}

TEST(EncodeResponseWindow, IdleScaleDividesEachFeatureAndDropsFeaturesWithoutScale) {
    EvokedWindow evoked;
    evoked.evoke("iris_size_proxy_left", 0, 1.0);
    evoked.evoke("iris_size_proxy_right", 0, 1.0);
    evoked.evoke("left_ear", 1, 1.0);
    evoked.evoke("right_ear", 1, 1.0);
    evoked.evoke("mouth_opening", 2, 1.0);

    IdleBaseline baseline;
    // The scale is filled in by hand, without fit(), so each entry can be chosen freely; features
    // not changed below are divided by 1.
    baseline.scale = std::vector<double>(FEATURE_NAMES.size(), 1.0);
    (*baseline.scale)[static_cast<std::size_t>(feature_index("iris_size_proxy_left"))] = 0.5;
    (*baseline.scale)[static_cast<std::size_t>(feature_index("iris_size_proxy_right"))] = kNan;
    (*baseline.scale)[static_cast<std::size_t>(feature_index("left_ear"))] = 1e-13;
    (*baseline.scale)[static_cast<std::size_t>(feature_index("right_ear"))] = -1e-13;
    (*baseline.scale)[static_cast<std::size_t>(feature_index("mouth_opening"))] = -4.0;

    const TrialEncoding encoding = encode_response_window(evoked.window, &baseline);
    // The left value becomes 1 / 0.5 = 2. The right one has a NaN scale and leaves the average
    // entirely; counted as zero, it would halve the result to 1.
    expect_vector_near(group_of(encoding.signal, SIGNAL_NAMES, "pupil"), {2.0, 0.0, 0.0});  // left only
    // Scales of 1e-13 and -1e-13 are too close to zero to divide by, so both eyelid members drop
    // out and the group is missing.
    EXPECT_TRUE(group_of(encoding.signal, SIGNAL_NAMES, "eyelid").array().isNaN().all());
    // A negative scale is judged by its magnitude and keeps its sign: 1 / -4 = -0.25, halved by
    // the flat second mouth member.
    expect_vector_near(group_of(encoding.signal, SIGNAL_NAMES, "mouth"), {0.0, 0.0, -0.125});

    // A scale shorter than the layout leaves the uncovered features out instead of reading past it.
    baseline.scale->resize(3);
    const TrialEncoding short_scale = encode_response_window(evoked.window, &baseline);
    // Both pupil columns lie beyond the three remaining entries, so neither has a scale.
    EXPECT_TRUE(group_of(short_scale.signal, SIGNAL_NAMES, "pupil").array().isNaN().all());
}

}  // namespace
}  // namespace tavrin
