// The vocabulary atlas on the shipped pack: look-up, the thinned and settled cloud, zoom limits,
// hovering, and the cloud image lining up with the marks at any display scaling.
#include "ui/charts/semantic_map.hpp"
#include "ui/pages/atlas_page.hpp"
#include "ui/theme.hpp"
#include "ui_support.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>

using namespace tavrin;
using namespace tavrin::test;
using namespace tavrin::ui;

namespace {

// Brings up a real main window on the atlas page and lets its events run for 50 ms before a test
// starts. The page and map pointers come from the window that `fixture` hands out, so they are
// valid only while this object lives.
struct AtlasFixture {
    AtlasFixture() {
        MainWindow& window = fixture.window();
        page = window.atlas_page();
        map = page->map();
        window.show();
        window.navigate(MainWindow::Atlas);
        // A constructor cannot use the ASSERT macros, which return from the function, so a window
        // that never appears is recorded as a failure and the test body still runs.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        process_events_for(50);
    }
    // Paints at once, where update() would only queue a paint. The cloud, its stride and the
    // projected points can then be read on the next line for the current view.
    void paint() { map->repaint(); }

    WindowFixture fixture;
    AtlasPage* page = nullptr;
    SemanticMap* map = nullptr;
};

// Delivers the event before returning. `button` is the one that changed and `buttons` those held
// afterwards: a drag step passes NoButton with LeftButton held, a release passes LeftButton with
// none held.
void send_mouse(QWidget* widget, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// Turns the wheel over the middle of the widget; a delta of 120 is one notch. Acceptance is
// checked on every turn, so the map must take the event even when the zoom already stands at a
// limit.
void send_wheel(QWidget* widget, int delta) {
    const QPointF at(widget->width() / 2.0, widget->height() / 2.0);
    QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
    EXPECT_TRUE(event.isAccepted());
}

// The front-most word whose whole square lies inside the widget, in device pixels.
std::size_t front_word(const SemanticMap& map) {
    const MapProjection& points = *map.points();
    const double r = map.devicePixelRatioF();
    const int size = SemanticCloud::point_size(r);
    // Index 0 is also the result when no word qualifies, so callers check what they find there.
    // Greater depth is nearer the front, and on a tie the earlier word stays.
    std::size_t best = 0;
    float depth = -10.0f;
    for (Eigen::Index i = 0; i < points.x.size(); ++i) {
        const double x = points.x[i] * r, y = points.y[i] * r;
        // Points are logical positions, scaled here to device pixels. The margin is 8 logical
        // pixels, 12 device pixels at a ratio of 1.5; the right and bottom edges also leave room
        // for the square itself.
        if (x < 8 * r || y < 8 * r || x >= map.cloud().width() - size - 8 * r || y >= map.cloud().height() - size - 8 * r)
            continue;
        if (points.depth[i] > depth) depth = points.depth[i], best = static_cast<std::size_t>(i);
    }
    return best;
}

}  // namespace

TEST(AtlasPageTest, LooksUpAWordCaseFoldedAndRefusesOneOutsideTheVocabulary) {
    AtlasFixture atlas;
    const auto vocabulary = shipped_vocabulary();
    atlas.page->word_search()->setText("Tiger ");
    atlas.page->find_neighbors();
    // Stops the test here on a wrong count, because the next lines dereference items of the first
    // row.
    ASSERT_EQ(atlas.page->neighbors()->rowCount(), 15);
    const auto expected = vocabulary->neighbors("tiger", 15);
    EXPECT_EQ(atlas.page->neighbors()->item(0, 0)->text().toStdString(), expected[0].word);
    EXPECT_EQ(atlas.page->neighbors()->item(0, 2)->text().toInt(),
              static_cast<int>(vocabulary->lengths()[vocabulary->index().at(expected[0].word)]));
    EXPECT_TRUE(atlas.page->word_meanings()->text().startsWith("1. ")) << atlas.page->word_meanings()->text().toStdString();
    EXPECT_EQ(atlas.map->focus_index(), vocabulary->index().at("tiger"));
    // The map's set of nearby words is larger than the table: 20 against 15 rows.
    EXPECT_EQ(atlas.map->nearby().size(), 20u);

    const QString meanings = atlas.page->word_meanings()->text();
    auto seen = std::make_shared<SeenMessage>();
    // Has to be in place before the look-up, since the message text is read straight after that
    // call.
    expect_message(seen);
    atlas.page->word_search()->setText("qzxvtiger");
    atlas.page->find_neighbors();
    EXPECT_EQ(seen->text, "That word is not in the bundled vocabulary.");
    // A refused word must leave the previous result whole: table, meanings and map focus still
    // belong to "tiger".
    EXPECT_EQ(atlas.page->neighbors()->item(0, 0)->text().toStdString(), expected[0].word);
    EXPECT_EQ(atlas.page->word_meanings()->text(), meanings);
    EXPECT_EQ(atlas.map->focus_index(), vocabulary->index().at("tiger"));
}

TEST(AtlasPageTest, DraggingThinsTheCloudToEveryFifthWordUntilTheViewSettles) {
    AtlasFixture atlas;
    atlas.paint();
    EXPECT_EQ(atlas.map->cloud_stride(), 1);
    const MapView before = atlas.map->view();
    const QPointF start(200, 150);
    send_mouse(atlas.map, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    send_mouse(atlas.map, QEvent::MouseMove, start + QPointF(25, -10), Qt::NoButton, Qt::LeftButton);
    atlas.paint();
    EXPECT_TRUE(atlas.map->interacting());
    EXPECT_EQ(atlas.map->cloud_stride(), 5);
    // Each logical pixel dragged turns the view by 0.008: 25 to the right adds 0.2 to yaw, 10
    // upwards takes 0.08 from pitch.
    EXPECT_NEAR(atlas.map->view().yaw, before.yaw + 25 * 0.008, 1e-9);
    EXPECT_NEAR(atlas.map->view().pitch, before.pitch - 10 * 0.008, 1e-9);
    send_mouse(atlas.map, QEvent::MouseButtonRelease, start + QPointF(25, -10), Qt::LeftButton, Qt::NoButton);
    // Polls with the event loop running, so the interaction may end some time after the release
    // and not just within it.
    QTRY_VERIFY_WITH_TIMEOUT(!atlas.map->interacting(), 5000);
    atlas.paint();
    EXPECT_EQ(atlas.map->cloud_stride(), 1);
}

TEST(AtlasPageTest, ZoomStopsAtItsLimitsAndHoverNeedsAWordWithinFifteenPixels) {
    AtlasFixture atlas;
    send_wheel(atlas.map, 120);
    // One notch multiplies the zoom by e^0.1, about 1.105, starting from 1.
    EXPECT_NEAR(atlas.map->view().zoom, std::exp(0.1), 1e-9);
    // With the notch above, 41 notches would reach e^4.1, about 60, without a limit; the 60
    // notches back would take 5 down to about 0.012.
    for (int i = 0; i < 40; ++i) send_wheel(atlas.map, 120);
    EXPECT_DOUBLE_EQ(atlas.map->view().zoom, 5.0);
    for (int i = 0; i < 60; ++i) send_wheel(atlas.map, -120);
    EXPECT_DOUBLE_EQ(atlas.map->view().zoom, 0.4);

    EXPECT_FALSE(atlas.map->hover_word(QPointF(10, 10))) << "no tooltip before the first paint";
    atlas.paint();
    const MapProjection& points = *atlas.map->points();
    const auto vocabulary = shipped_vocabulary();
    // Projected points and vocabulary words share one index, so point 0 must give word 0 when
    // hovered at distance zero.
    const QPointF on_word(points.x[0], points.y[0]);
    EXPECT_EQ(atlas.map->hover_word(on_word), QString::fromStdString(vocabulary->words()[0]));
    // At zoom 0.4 the cloud sits in the middle: the corner is far from every word.
    const QPointF corner(2, atlas.map->height() - 2);
    const Eigen::VectorXf distance =
        ((points.x.array() - corner.x()).square() + (points.y.array() - corner.y()).square()).sqrt();
    // Proves the premise first: only if the nearest word is more than 15 pixels away does the
    // missing tooltip say anything about the limit.
    ASSERT_GT(distance.minCoeff(), 15.0f);
    EXPECT_FALSE(atlas.map->hover_word(corner));
}

// Run once per display scaling (1, 1.25, 1.5, 2) through QT_SCALE_FACTOR.
TEST(AtlasScaleTest, CloudImageAndMarksLineUp) {
    AtlasFixture atlas;
    atlas.map->set_view(MapView{0.4, 0.2, 3.0});
    atlas.paint();
    const double r = atlas.map->devicePixelRatioF();
    const char* factor = std::getenv("QT_SCALE_FACTOR");
    if (factor) {
        EXPECT_NEAR(r, std::atof(factor), 1e-6);
    }
    // The image covers whole device pixels only. A width of 801 at 1.25 is 1001.25, so the cloud
    // is 1001 wide, while a grab rounds up to 1002.
    ASSERT_EQ(atlas.map->cloud().size(), QSize(static_cast<int>(std::floor(atlas.map->width() * r)),
                                                static_cast<int>(std::floor(atlas.map->height() * r))));
    const std::size_t word = front_word(*atlas.map);
    const QPointF at(atlas.map->points()->x[static_cast<Eigen::Index>(word)],
                     atlas.map->points()->y[static_cast<Eigen::Index>(word)]);
    // Truncation picks the first pixel of the word's square: 100.5 at a ratio of 1.5 is 150.75,
    // giving 150.
    const QPoint block(static_cast<int>(at.x() * r), static_cast<int>(at.y() * r));
    const QColor cloud = atlas.map->cloud().pixelColor(block);
    ASSERT_GT(cloud.alpha(), 150) << "the front word's square is in the cloud image";

    // On screen the square sits under the word's logical position, over the widget's background.
    // Compared premultiplied, so a transparent background works as well as a painted one.
    const auto grabbed = [&] { return atlas.map->grab().toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied); };
    const QImage plain = grabbed();
    // Qt rounds a fractional grab up; the cloud covers the whole device pixels (rounded down).
    ASSERT_LE(plain.width() - atlas.map->cloud().width(), 1);
    ASSERT_LE(plain.height() - atlas.map->cloud().height(), 1);
    const QImage cloud_image = atlas.map->cloud().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QPoint empty(2, 2);
    // The cloud must be fully transparent here, because the grabbed pixel at this place serves as
    // the bare background below.
    ASSERT_EQ(qAlpha(cloud_image.pixel(empty)), 0);
    const QRgb background = plain.pixel(empty), square = cloud_image.pixel(block), shown = plain.pixel(block);
    const double a = qAlpha(square) / 255.0;
    // Source-over blending of premultiplied colours. With alpha 204, a is 0.8; a square red of 160
    // over a background red of 20 shows 160 + 20 * 0.2 = 164. The tolerance of 3 absorbs rounding.
    EXPECT_NEAR(qRed(shown), qRed(square) + qRed(background) * (1 - a), 3);
    EXPECT_NEAR(qGreen(shown), qGreen(square) + qGreen(background) * (1 - a), 3);
    EXPECT_NEAR(qBlue(shown), qBlue(square) + qBlue(background) * (1 - a), 3);

    // The focus mark is centred on the same word.
    atlas.map->focus_word(QString::fromStdString(shipped_vocabulary()->words()[word]));
    atlas.paint();
    const QImage marked = grabbed();
    // Rounds to the nearest pixel where `block` truncates, since the mark is centred on the point:
    // 150.75 gives 151 here.
    const QPoint centre(static_cast<int>(std::lround(at.x() * r)), static_cast<int>(std::lround(at.y() * r)));
    // name() leaves out alpha, so only the red, green and blue values have to match, but those
    // exactly.
    EXPECT_EQ(marked.pixelColor(centre).name(), QColor(paint_palette(atlas.map).focus).name());
}

TEST(AtlasPageTest, LightThemeRecoloursTheCloudWithoutRestarting) {
    AtlasFixture atlas;
    atlas.fixture.window().set_theme("Dark");
    atlas.paint();
    const std::size_t word = front_word(*atlas.map);
    const double r = atlas.map->devicePixelRatioF();
    // Worked out once and used again after the theme change, which therefore must not move the
    // words.
    const QPoint block(static_cast<int>(atlas.map->points()->x[static_cast<Eigen::Index>(word)] * r),
                       static_cast<int>(atlas.map->points()->y[static_cast<Eigen::Index>(word)] * r));
    const auto unpremultiplied = [&] {
        return atlas.map->cloud().pixelColor(block);  // unpremultiplied
    };
    // Allows 2 steps per channel, since dividing 8-bit premultiplied colours by their alpha does
    // not restore them exactly.
    const auto near_colour = [](QColor a, const char* b) {
        const QColor expected(b);
        return std::abs(a.red() - expected.red()) <= 2 && std::abs(a.green() - expected.green()) <= 2 &&
               std::abs(a.blue() - expected.blue()) <= 2;
    };
    EXPECT_TRUE(near_colour(unpremultiplied(), palette_for("Dark").point)) << unpremultiplied().name().toStdString();
    atlas.fixture.window().set_theme("Light");
    // No explicit paint here: the theme change has to get the cloud redrawn through the event loop
    // by itself.
    process_events_for(30);
    EXPECT_TRUE(near_colour(unpremultiplied(), palette_for("Light").point)) << unpremultiplied().name().toStdString();
}
