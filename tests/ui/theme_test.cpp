/*
 * Checks the style sheets, the palette lookup and the arrows that are really drawn. The sheet
 * tests read the text from stylesheet() and pull the image paths out of it, while the last test
 * renders widgets and counts pixels that differ from the panel colour. Lookup is tested through a
 * property on a chain of parent widgets, and "System" through the application palette, which is
 * shared state and has to be restored.
 */
#include "config/appearance.hpp"
#include "ui/theme.hpp"
#include "ui_support.hpp"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QPalette>
#include <QRegularExpression>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <filesystem>

using namespace tavrin;
using namespace tavrin::ui;

namespace {

// Returns the quoted paths in order of appearance and keeps repeats, so an image used for two
// arrows counts twice in the check for three.
QStringList image_urls(const QString& sheet) {
    QStringList urls;
    // The delimiter "re" is needed because the pattern itself contains a bracket followed by a
    // quote, which would end a plain raw string.
    QRegularExpression pattern(R"re(url\("([^"]+)"\))re");
    for (auto it = pattern.globalMatch(sheet); it.hasNext();) urls << it.next().captured(1);
    return urls;
}

// How many pixels of a grabbed widget differ clearly from a colour.
int pixels_unlike(const QImage& image, const QRect& area, const QColor& colour) {
    int count = 0;
    // QRect's bottom and right are the last pixels inside, hence <=. QRect(176, 10, 22, 24) covers
    // columns 176 to 197 and rows 10 to 33.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor seen = image.pixelColor(x, y);
            // Adds the differences of the three channels. A grey that is 20 off in each gives 60
            // and is not counted; 21 off in each gives 63 and is.
            if (std::abs(seen.red() - colour.red()) + std::abs(seen.green() - colour.green()) +
                    std::abs(seen.blue() - colour.blue()) >
                60) {
                ++count;
            }
        }
    }
    return count;
}

}  // namespace

TEST(ThemeTest, SheetsCarryTheirPaletteAndAbsoluteChevrons) {
    const struct {
        const char* theme;
        const char* down;
        const char* up;
    } cases[] = {{"Dawn Pink", "chevron-dawn.svg", "chevron-up-dawn.svg"},
                 {"Dark", "chevron.svg", "chevron-up.svg"},
                 {"Light", "chevron.svg", "chevron-up.svg"}};
    for (const auto& entry : cases) {
        const QString sheet = stylesheet(entry.theme);
        const Palette& colors = palette_for(entry.theme);
        EXPECT_TRUE(sheet.contains(QString("QWidget { background: %1; color: %2;").arg(colors.bg, colors.text)))
            << entry.theme;
        EXPECT_TRUE(
            sheet.contains(QString("QPushButton#primary { background: %1; color: %2;").arg(colors.accent, colors.ink)));
        const QStringList urls = image_urls(sheet);
        ASSERT_EQ(urls.size(), 3) << entry.theme;  // the combo arrow and the two spin-box arrows
        for (const QString& url : urls) {
            EXPECT_TRUE(std::filesystem::path(url.toStdString()).is_absolute()) << url.toStdString();
            // Style sheet urls take forward slashes; a backslash would be read as an escape.
            EXPECT_FALSE(url.contains('\\'));
            EXPECT_TRUE(std::filesystem::exists(url.toStdString())) << url.toStdString();
            EXPECT_TRUE(url.endsWith(entry.down) || url.endsWith(entry.up)) << url.toStdString();
        }
    }
}

TEST(ThemeTest, UnknownThemeIsDawnPinkWithNeutralChevrons) {
    QString unknown = stylesheet("Solarized");
    QString dawn = stylesheet("Dawn Pink");
    EXPECT_NE(unknown, dawn);
    // Neither neutral name contains the other, so each replacement touches its own arrow. Equality
    // afterwards shows that the file names are the whole difference.
    unknown.replace("chevron-up.svg", "chevron-up-dawn.svg").replace("chevron.svg", "chevron-dawn.svg");
    EXPECT_EQ(unknown, dawn);
}

TEST(ThemeTest, PaintPaletteWalksUpToTheFirstKnownTheme) {
    QDialog orphan;
    EXPECT_STREQ(paint_palette(&orphan).bg, DAWN_PINK);

    QWidget window;
    window.setProperty(THEME_PROPERTY, "Dark");
    QWidget middle(&window);
    // An unknown name must not end the search: the leaf has no property, the middle widget is
    // passed over, and the window decides.
    middle.setProperty(THEME_PROPERTY, "No such theme");
    QWidget leaf(&middle);
    EXPECT_STREQ(paint_palette(&leaf).bg, "#0c121a");
    // Changing the property alone must change the next answer, so the result may not be remembered
    // per widget.
    window.setProperty(THEME_PROPERTY, "Light");
    EXPECT_STREQ(paint_palette(&leaf).bg, "#f2f5f6");
}

TEST(ThemeTest, SystemFollowsThePlatformPaletteLightness) {
    const QPalette original = QGuiApplication::palette();
    QPalette dark = original;
    dark.setColor(QPalette::Window, QColor("#202020"));
    QApplication::setPalette(dark);
    EXPECT_EQ(effective_theme("System"), "Dark");
    QPalette light = original;
    light.setColor(QPalette::Window, QColor("#efefef"));
    QApplication::setPalette(light);
    EXPECT_EQ(effective_theme("System"), "Light");
    // Restored before the last check, which shows that an explicit theme name is returned whatever
    // the desktop looks like.
    QApplication::setPalette(original);
    EXPECT_EQ(effective_theme("Dark"), "Dark");
}

TEST(ThemeTest, ChevronsRenderInEveryTheme) {
    for (const char* theme : {"Dawn Pink", "Dark", "Light"}) {
        QWidget host;
        host.setStyleSheet(stylesheet(theme));
        QComboBox combo(&host);
        combo.addItem("field");
        combo.setGeometry(0, 0, 200, 44);
        QSpinBox spin(&host);
        // The spin box covers rows 60 to 103. The areas sampled below, rows 62 to 80 and 83 to
        // 101, are its upper and lower button.
        spin.setGeometry(0, 60, 200, 44);
        host.resize(220, 120);
        const QImage image = host.grab().toImage();
        const QColor panel(palette_for(theme).panel);
        // The drop-down area and the two spin-box buttons hold drawn chevrons, not bare panel.
        EXPECT_GT(pixels_unlike(image, QRect(176, 10, 22, 24), panel), 6) << theme;
        EXPECT_GT(pixels_unlike(image, QRect(174, 62, 24, 19), panel), 4) << theme;
        EXPECT_GT(pixels_unlike(image, QRect(174, 83, 24, 19), panel), 4) << theme;
    }
}
