/*
 * Checks the rule that decides whether a session may start and what the page says about it. A
 * table feeds the same StartState to experiment_notice and start_refusal, so the visible notice
 * and the refusal are held to one set of cases. Two further tests pin the longer notice text for a
 * ready camera and compare the selector's labelled modes with is_labelled_mode. No window is
 * built, as the functions are called directly with plain values.
 */
#include "ui/session/start_rule.hpp"
#include "experiments/session_setup.hpp"

#include <gtest/gtest.h>

using namespace tavrin::ui;

// Going by the rows, the first flag stands for a usable camera signal and the second for a
// validated model. The third disables the button but changes neither heading nor caption and gives
// no refusal.
TEST(StartRuleTest, NoticeAndStartFollowOneTable) {
    // Rows are filled by position, so a field added to or moved in StartState or Case shifts the
    // values of each row.
    const struct Case {
        StartState state;
        const char* heading;
        const char* caption;
        bool enabled;
        const char* refusal;  // nullptr: the start goes ahead
    } cases[] = {
        {{"", "blind", "field", true, true, false},
         "Choose a signal source before starting",
         "Choose a signal source",
         false,
         "Select a signal source first. No session has started."},
        {{"simulation", "blind", "field", false, false, false},
         "SYNTHETIC DEMO · Your word is not being measured",
         "Run synthetic demo",
         true,
         nullptr},
        // A synthetic session needs neither a camera nor a model, even for the verified search.
        {{"simulation", "blind", "verified", false, false, false},
         "SYNTHETIC DEMO · Your word is not being measured",
         "Run synthetic demo",
         true,
         nullptr},
        {{"simulation", "evaluation", "field", false, false, true},
         "SYNTHETIC DEMO · Your word is not being measured",
         "Run synthetic demo",
         false,
         nullptr},
        {{"camera", "blind", "field", false, true, false},
         "Camera experiment unavailable · No usable live signal",
         "Camera required",
         false,
         "No usable camera signal. No session or prediction was created."},
        {{"camera", "blind", "verified", true, false, false},
         "Personal calibration required",
         "Calibrate personal model first",
         false,
         "A validated personal recognition model is required. Start with Personal calibration."},
        {{"camera", "evaluation", "verified", true, true, false},
         "LIVE CAMERA · Ready for an experimental session",
         "Start camera session",
         true,
         nullptr},
        // Labelled modes collect calibration data and need no model.
        {{"camera", "calibration", "verified", true, false, false},
         "LIVE CAMERA · Ready for an experimental session",
         "Start camera session",
         true,
         nullptr},
        {{"camera", "semantic_gradient", "verified", true, false, false},
         "LIVE CAMERA · Ready for an experimental session",
         "Start camera session",
         true,
         nullptr},
        {{"camera", "blind", "field", true, false, false},
         "LIVE CAMERA · Ready for an experimental session",
         "Start camera session",
         true,
         nullptr},
        {{"camera", "blind", "field", true, false, true},
         "LIVE CAMERA · Ready for an experimental session",
         "Start camera session",
         false,
         nullptr},
    };
    for (const Case& entry : cases) {
        const Notice notice = experiment_notice(entry.state);
        // The label leaves the three flags out. Several rows read "camera/blind/field", so a
        // failure there has to be told apart by the expected texts.
        const std::string where = entry.state.source + "/" + entry.state.mode + "/" + entry.state.strategy;
        EXPECT_EQ(notice.heading, entry.heading) << where;
        EXPECT_EQ(notice.caption, entry.caption) << where;
        EXPECT_EQ(notice.start_enabled, entry.enabled) << where;
        const auto refusal = start_refusal(entry.state);
        if (entry.refusal) {
            // ASSERT stops the test here, because the next line dereferences the optional.
            ASSERT_TRUE(refusal.has_value()) << where;
            EXPECT_EQ(*refusal, entry.refusal) << where;
        } else {
            // A disabled button does not imply a refusal: the rows with the third flag set expect
            // enabled to be false and still no refusal text.
            EXPECT_FALSE(refusal.has_value()) << where;
        }
    }
}

// Both states carry the same flags and differ in mode and strategy, so the difference in text has
// to come from those two.
TEST(StartRuleTest, ReadyCameraNoticeNamesTheModeAndTheSearch) {
    const Notice blind_field = experiment_notice({"camera", "blind", "field", true, false, false});
    EXPECT_EQ(blind_field.text,
              "Privately choose a supported word; do not enter it before prediction. This search needs no prior "
              "calibration: it compares each candidate's predicted pattern against this session's own responses, and "
              "reports nothing unless every check passes. Biological accuracy remains unproven.");
    const Notice study = experiment_notice({"camera", "evaluation", "adaptive", true, false, false});
    EXPECT_EQ(study.text,
              "The controller assigns a target for this study. Camera responses will be measured during timed "
              "probes. A trained participant model is needed for usable inference; biological accuracy remains "
              "unproven.");
}

TEST(StartRuleTest, SelectorMarksTheWorkersLabelledModes) {
    // Walks the selector's own list, so a mode added there is compared without a change to this
    // test.
    for (const ExperimentMode& entry : EXPERIMENT_MODES) {
        EXPECT_EQ(entry.labelled, tavrin::is_labelled_mode(entry.data)) << entry.data;
    }
}
