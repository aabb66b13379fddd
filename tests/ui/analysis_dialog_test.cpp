/*
 * Drives the analysis dialog on sessions kept in a temporary store and checks the plotted points,
 * the result, the summary text and the exported report. A feature and a channel are chosen first,
 * then calculate() fills the plot and the result, and inspecting and exporting work from that
 * result. The tests cover a session with labels, one that yields no points, and the scatter plot's
 * scaling when all x values are equal.
 */
#include "records_support.hpp"
#include "ui_support.hpp"

#include "contracts/feature_layout.hpp"
#include "support/labelled_session.hpp"
#include "ui/charts/scatter_plot.hpp"
#include "ui/dialogs/analysis_dialog.hpp"
#include "ui/dialogs/text_dialog.hpp"

#include <QComboBox>
#include <QLabel>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <filesystem>

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using testing::labelled_session;
using testing::planted_value;
using ui::AnalysisDialog;

TEST(AnalysisDialogTest, SlopeItemsReadTheFourthBlockAndLabelKeepsRecognitionWindows) {
    WindowFixture fixture;
    fixture.store().create_participant("P001");
    const std::string id = labelled_session(fixture.store(), "P001", 20);
    AnalysisDialog dialog(fixture.store(), id);
    EXPECT_EQ(dialog.summary()->text(), "Select a feature and channel.");
    ASSERT_EQ(dialog.feature()->count(), 4 * FEATURE_COUNT);
    const int feature = 7;
    // The list holds four blocks of FEATURE_COUNT items, and slope is the fourth, so its items
    // start at 3 * FEATURE_COUNT. The same block number 3 goes to planted_value below.
    const int slope = 3 * FEATURE_COUNT + feature;
    EXPECT_EQ(dialog.feature()->itemText(slope), "slope: " + QString::fromStdString(FEATURE_NAMES[feature]));
    dialog.feature()->setCurrentIndex(slope);
    dialog.channel()->setCurrentText("label");
    dialog.calculate();

    ASSERT_EQ(dialog.plot()->x().size(), 10u);  // the ten recognition windows
    for (std::size_t i = 0; i < 10; ++i) {
        // The recognition windows are the even-numbered ones of the 20 stored, so point i comes
        // from window 2i: point 3 must show the value planted in window 6. Reading the wrong
        // block, feature or window would give a different planted value.
        EXPECT_DOUBLE_EQ(dialog.plot()->y()[i], planted_value(3, feature, static_cast<int>(2 * i)));
    }
    const Json& result = dialog.result();
    EXPECT_EQ(result["n"], 10);
    EXPECT_EQ(result["feature"], "slope: " + FEATURE_NAMES[feature]);
    EXPECT_EQ(result["channel"], "label");
    EXPECT_TRUE(dialog.summary()->text().startsWith("{\n  \"status\": "));
    // The summary leaves the limitations out; the full text opened by inspect() must contain them.
    EXPECT_FALSE(dialog.summary()->text().contains("limitations"));

    // The handler has to be in place before inspect() opens the dialog, and it must close the
    // dialog so that the test can go on. A failed cast gives null, which the condition tests
    // before it uses the pointer.
    on_next_modal([](QWidget* modal) {
        auto* text = qobject_cast<ui::TextDialog*>(modal);
        EXPECT_TRUE(text && modal->windowTitle() == "Exploratory statistics" &&
                    text->browser()->toPlainText().contains("\"limitations\""));
        modal->close();
    });
    dialog.inspect();

    dialog.export_report();
    const fs::path report = fixture.data_dir() / "exports" / (id + "_analysis.html");
    EXPECT_TRUE(fs::is_regular_file(report));
    EXPECT_EQ(dialog.summary()->text(), "Saved " + QString::fromStdString(report.string()));
}

TEST(AnalysisDialogTest, BlindSessionGivesTheEmptyPlotAndInsufficientAndNothingToExport) {
    WindowFixture fixture;
    fixture.store().create_participant("P001");
    const std::string id = store_finished_session(fixture.store(), {});
    AnalysisDialog dialog(fixture.store(), id);
    dialog.export_report();  // before any analysis: nothing
    // No handler is waiting for a dialog here, so inspect() has to return without opening one.
    dialog.inspect();
    EXPECT_TRUE(fs::is_empty(fixture.data_dir() / "exports"));
    EXPECT_EQ(dialog.summary()->text(), "Select a feature and channel.");

    // Goes through each channel, so that none of them produces points or a result from a session
    // without usable labels.
    for (int channel = 0; channel < dialog.channel()->count(); ++channel) {
        dialog.channel()->setCurrentIndex(channel);
        dialog.calculate();
        EXPECT_TRUE(dialog.plot()->x().empty());
        EXPECT_EQ(dialog.result()["status"], "insufficient");
        EXPECT_TRUE(dialog.summary()->text().contains("\"insufficient\""));
    }
}

TEST(AnalysisDialogTest, EqualRelationsSitOnTheLeftAxis) {
    ui::ScatterPlot plot;
    plot.resize(400, 300);
    plot.set_points({0.5, 0.5, 0.5}, {1.0, 2.0, 3.0});
    // Equal x values have a range of zero, which cannot be used as a divisor when scaling. The
    // points go to the left edge of the plot area, at 40 pixels, instead.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(plot.point_position(i).x(), 40.0);
    // In a widget 300 pixels high, the smallest y value sits at 270, above a 30-pixel margin, and
    // the largest at 50, which is 220 pixels higher.
    EXPECT_DOUBLE_EQ(plot.point_position(0).y(), 300 - 30);
    EXPECT_DOUBLE_EQ(plot.point_position(2).y(), 300 - 30 - 220);
}

}  // namespace
}  // namespace tavrin::test
