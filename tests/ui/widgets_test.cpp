/*
 * Checks the widget builders, the text formatting and the line chart by what they show:
 * properties, cell texts and pixels. The builders return objects without a parent, so the tests
 * hold them in a unique_ptr. The chart tests mostly draw through render(), which fixes the size
 * and grabs an image, and then ask line_rows() where the line colour appears. Their column bands
 * therefore depend on the 400 by 280 size and its plot rectangle.
 */
#include "ui/charts/line_chart.hpp"
#include "ui/plain_text.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"
#include "ui_support.hpp"

#include <QFrame>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace tavrin;
using namespace tavrin::ui;

TEST(WidgetsTest, LabelsShowMarkupLiterally) {
    std::unique_ptr<QLabel> plain(label("<b>bold</b> & co", "subtitle", true));
    EXPECT_EQ(plain->textFormat(), Qt::PlainText);
    EXPECT_EQ(plain->objectName(), "subtitle");
    EXPECT_TRUE(plain->wordWrap());
    std::unique_ptr<QLabel> bare(label("text"));
    EXPECT_TRUE(bare->objectName().isEmpty());
    EXPECT_FALSE(bare->wordWrap());
}

TEST(WidgetsTest, ButtonShowsAmpersandWithoutMnemonicAndRunsItsCallback) {
    int pressed = 0;
    std::unique_ptr<QPushButton> plain(button("Advanced protocol & timing", [&] { ++pressed; }));
    // Qt reads a single & in button text as the mark of a shortcut letter, so the builder has to
    // double it; && is drawn as one ampersand.
    EXPECT_EQ(plain->text(), "Advanced protocol && timing");
    EXPECT_TRUE(QKeySequence::mnemonic(plain->text()).isEmpty());
    EXPECT_EQ(plain->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_TRUE(plain->objectName().isEmpty());
    QTest::mouseClick(plain.get(), Qt::LeftButton);
    EXPECT_EQ(pressed, 1);
    std::unique_ptr<QPushButton> primary(button("Apply", nullptr, true));
    EXPECT_EQ(primary->objectName(), "primary");
    QTest::mouseClick(primary.get(), Qt::LeftButton);  // no callback: nothing happens
}

TEST(WidgetsTest, CardHasItsMarginsTitleAndBody) {
    Card box = card("Title", "Body text");
    std::unique_ptr<QFrame> owner(box.frame);
    EXPECT_EQ(box.frame->objectName(), "card");
    EXPECT_EQ(box.layout->contentsMargins(), QMargins(24, 22, 24, 22));
    EXPECT_EQ(box.layout->spacing(), 14);
    ASSERT_EQ(box.layout->count(), 2);
    EXPECT_EQ(box.layout->itemAt(0)->widget()->objectName(), "cardTitle");
    auto* body = qobject_cast<QLabel*>(box.layout->itemAt(1)->widget());
    EXPECT_EQ(body->objectName(), "subtitle");
    EXPECT_TRUE(body->wordWrap());
    Card empty = card();
    std::unique_ptr<QFrame> empty_owner(empty.frame);
    EXPECT_EQ(empty.layout->count(), 0);
}

TEST(WidgetsTest, TableIsReadOnlyAndFillReplacesAllRows) {
    std::unique_ptr<QTableWidget> grid(table({"Word", "Score", "Length"}));
    EXPECT_EQ(grid->columnCount(), 3);
    EXPECT_EQ(grid->rowCount(), 0);
    EXPECT_EQ(grid->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(grid->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(grid->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_FALSE(grid->verticalHeader()->isVisible());
    EXPECT_FALSE(grid->showGrid());
    EXPECT_TRUE(grid->alternatingRowColors());
    EXPECT_EQ(grid->verticalHeader()->defaultSectionSize(), 46);
    EXPECT_EQ(grid->horizontalHeader()->sectionResizeMode(2), QHeaderView::Stretch);

    fill_table(grid.get(), {{"tiger", 0.5, 5}, {"lion", 0.25, 4}, {"<i>cat</i>", 1e-05, nullptr}});
    ASSERT_EQ(grid->rowCount(), 3);
    EXPECT_EQ(grid->item(0, 1)->text(), "0.5");
    EXPECT_EQ(grid->item(2, 0)->text(), "<i>cat</i>");
    EXPECT_EQ(grid->item(2, 1)->text(), "1e-05");
    // A row may be shorter than the header: two values in three columns leave the last cell
    // without an item. The whole number 1.0 keeps its decimal.
    fill_table(grid.get(), {{"only", 1.0}});
    ASSERT_EQ(grid->rowCount(), 1);
    EXPECT_EQ(grid->item(0, 0)->text(), "only");
    EXPECT_EQ(grid->item(0, 1)->text(), "1.0");
    EXPECT_EQ(grid->item(0, 2), nullptr);  // no stale cell from the earlier fill
}

TEST(PlainTextTest, ValuesAsTheInterfaceWritesThem) {
    EXPECT_EQ(plain_text(Json::array({1, 3})), "[1, 3]");
    EXPECT_EQ(plain_text(Json("word")), "word");
    EXPECT_EQ(plain_text(Json(0.1)), "0.1");
    EXPECT_EQ(percent_text(0.5, 1), "50.0%");
    // One in 20,000 is 0.005 %, halfway between 0.00 and 0.01 at two decimals, and must come out
    // as the upper one.
    EXPECT_EQ(percent_text(1.0 / 20000, 2), "0.01%");
    EXPECT_EQ(percent_text(0.38, 0), "38%");
    // The second argument counts significant digits, not decimals. 1234 has more integer digits
    // than the two allowed, so it turns to exponent form.
    EXPECT_EQ(general_text(0.123456, 5), "0.12346");
    EXPECT_EQ(general_text(1234.0, 2), "1.2e+03");
    EXPECT_EQ(grouped_count(20000), "20,000");
    EXPECT_EQ(grouped_count(999), "999");
    EXPECT_EQ(grouped_count(1234567), "1,234,567");
}

namespace {

// The rows of a rendered chart that hold the line colour in a given column band.
std::vector<int> line_rows(const QImage& image, int x_from, int x_to, const QColor& colour) {
    // Rows are scanned from the top and added at most once, so front() is the highest row of the
    // line and back() the lowest.
    std::vector<int> rows;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = x_from; x <= x_to; ++x) {
            const QColor seen = image.pixelColor(x, y);
            // The margin lets blended edge pixels count: for pure red, a pixel needs red of at
            // least 216 and green and blue of at most 39.
            if (std::abs(seen.red() - colour.red()) < 40 && std::abs(seen.green() - colour.green()) < 40 &&
                std::abs(seen.blue() - colour.blue()) < 40) {
                rows.push_back(y);
                break;
            }
        }
    }
    return rows;
}

QImage render(LineChart& chart) {
    chart.resize(400, 280);
    return chart.grab().toImage();
}

}  // namespace

TEST(LineChartTest, EdgeCasesOnRenderedPixels) {
    const QColor red("#ff0000");
    LineChart chart("Posterior entropy · nats", red);
    EXPECT_EQ(chart.minimumHeight(), 200);
    EXPECT_TRUE(chart.hasMouseTracking());
    chart.resize(400, 280);
    const QRectF plot = chart.plot_rect();
    // The margins are 45 left and above, 20 right and 35 below, so the plot spans x 45 to 380 and
    // y 45 to 245.
    EXPECT_EQ(plot, QRectF(45, 45, 335, 200));

    // No values: no line at all.
    EXPECT_TRUE(line_rows(render(chart), 0, 399, red).empty());

    // One value: a point at the left edge of the plot.
    chart.set_values({2.5});
    const QImage one = render(chart);
    EXPECT_FALSE(line_rows(one, 43, 47, red).empty());
    EXPECT_TRUE(line_rows(one, 60, 399, red).empty());

    // Equal positive values: lo is 0, so the line runs along the top of the plot.
    chart.set_values({3.0, 3.0, 3.0});
    const auto top = line_rows(render(chart), 150, 250, red);
    ASSERT_FALSE(top.empty());
    EXPECT_NEAR(top.front(), plot.top(), 2);
    EXPECT_NEAR(top.back(), plot.top(), 2);

    // All zeros: hi is 0.000001, so the line runs along the bottom.
    chart.set_values({0.0, 0.0, 0.0, 0.0});
    const auto bottom = line_rows(render(chart), 150, 250, red);
    ASSERT_FALSE(bottom.empty());
    EXPECT_NEAR(bottom.front(), plot.bottom(), 2);

    // A value that is not a number breaks the line instead of pulling it anywhere.
    chart.set_values({1.0, std::numeric_limits<double>::quiet_NaN(), 1.0});
    // The three values sit at x 45, 212.5 and 380, so the band surrounds the missing one. Neither
    // segment that touches it may be drawn.
    const auto broken = line_rows(render(chart), 200, 230, red);
    EXPECT_TRUE(broken.empty());
}

TEST(LineChartTest, HoverPicksTheNearestProbeRoundingHalfToEven) {
    LineChart chart;
    chart.resize(265, 280);  // plot width 200
    EXPECT_FALSE(chart.index_at(100).has_value());
    chart.set_values({0.1, 0.123456789, 0.3});
    // (x - 45) / 200 * 2: 95 gives 0.5 -> 0, 195 gives 1.5 -> 2.
    EXPECT_EQ(chart.index_at(95), 0);
    EXPECT_EQ(chart.index_at(195), 2);
    EXPECT_EQ(chart.index_at(150), 1);
    // Positions outside the plot are clamped to the ends: -500 works out as -5.45 and 5000 as
    // 49.55, giving the first and last index.
    EXPECT_EQ(chart.index_at(-500), 0);
    EXPECT_EQ(chart.index_at(5000), 2);
    EXPECT_EQ(chart.hover_text(1), "Probe 2: 0.12346");
}

TEST(LineChartTest, FollowsTheThemeOfItsWindow) {
    QWidget window;
    window.setProperty(THEME_PROPERTY, "Dark");
    // The chart is declared after its parent so that it is destroyed first; otherwise the window
    // would delete a child that lives on the stack. With no colour given, the line takes the
    // accent of the theme.
    LineChart chart("", std::nullopt, &window);
    chart.set_values({1.0, 1.0});
    const QColor accent(palette_for("Dark").accent);
    EXPECT_FALSE(line_rows(render(chart), 150, 250, accent).empty());
    window.setProperty(THEME_PROPERTY, "Light");
    // Only the window's property changed between the two renders, so a chart that kept the accent
    // of its first paint would fail here.
    EXPECT_TRUE(line_rows(render(chart), 150, 250, accent).empty());
    EXPECT_FALSE(line_rows(render(chart), 150, 250, QColor(palette_for("Light").accent)).empty());
}
