/*
 * Draws one complete participant screen from a style and a content record, keeping no state
 * between calls. paint_screen() clears the area, draws either the recovery layout or the main
 * text, adds the extra lines for an instruction or target, and puts the frame on top. Vertical
 * positions are mostly shares of the window height, so the layout follows the screen size while
 * font sizes stay in points. The returned metrics describe the font and text box actually used,
 * which the presenter stores with each phase.
 */
#include "experiments/stimulus_screen.hpp"

#include "experiments/protocol.hpp"

#include <QFont>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>
#include <QRectF>

#include <algorithm>

namespace tavrin {

namespace {

// Used for both measuring and drawing the main text; different flags would break lines differently
// and make the reported box wrong.
constexpr int kCentredWrapped = Qt::AlignCenter | Qt::TextWordWrap;
// A probe wider than this share of the window is drawn smaller when normalisation is on.
constexpr double kMaxTextWidthShare = 0.6;

// Qt substitutes another family when the requested one is not installed, which is why the metrics
// take their family from QFontInfo and not from the style.
QFont font_of(const StimulusStyle& style, double point_size, QFont::Weight weight = QFont::Normal) {
    QFont font(style.font_family);
    font.setPointSizeF(point_size);
    font.setWeight(weight);
    return font;
}

void draw_box(QPainter& painter, const QFont& font, const QRectF& box, int flags, const QString& text) {
    painter.setFont(font);
    painter.drawText(box, flags, text);
}

QRectF content_box(const QRect& area) {
    const double width = area.width();
    const double height = area.height();
    const double left = std::max(45.0, 0.13 * width);
    return {left, 0.26 * height, width - 2.0 * left, 0.48 * height};
}

// Instructions use a fixed 26 points and are not normalised; other texts start from the protocol's
// size. The text is measured before drawing, because a shrunken font must be known first.
MainTextMetrics draw_main_text(QPainter& painter, const QRect& area, const StimulusStyle& style, const ScreenContent& content) {
    const bool instruction = content.phase == QLatin1String("instruction");
    QFont font = font_of(style, instruction ? 26.0 : style.font_size_pt, QFont::Medium);
    const QRectF box = content_box(area);
    QRectF ink = QFontMetricsF(font).boundingRect(box, kCentredWrapped, content.text);
    const double limit = kMaxTextWidthShare * area.width();
    // Only shrinks, never enlarges. In a 1920-pixel window the limit is 1152, so a 54-point text
    // measuring 1280 wide is drawn at 54 * 1152 / 1280 = 48.6 points.
    if (!instruction && style.normalize_width && ink.width() > limit) {
        font.setPointSizeF(font.pointSizeF() * limit / ink.width());
        // Measured again so that the metrics belong to the smaller font and not to the first
        // attempt.
        ink = QFontMetricsF(font).boundingRect(box, kCentredWrapped, content.text);
    }
    draw_box(painter, font, box, kCentredWrapped, content.text);
    // An empty text reports zero ink, whatever rectangle Qt returns for it.
    return {QFontInfo(font).family(), font.pointSizeF(), content.text.isEmpty() ? 0.0 : ink.width(),
            content.text.isEmpty() ? 0.0 : ink.height()};
}

// Stacks five bands from top to bottom. At a height of 1080 they start at about 194, 324, 529, 788
// and 918 pixels, which leaves the last one clear of the footer at 1022.
void draw_recovery(QPainter& painter, const QRect& area, const StimulusStyle& style, const ScreenContent& content) {
    const double width = area.width();
    const double height = area.height();
    const QRectF box = content_box(area);
    draw_box(painter, font_of(style, 30.0, QFont::Medium), {box.left(), 0.18 * height, box.width(), 65.0}, kCentredWrapped,
             QStringLiteral("Session paused"));
    draw_box(painter, font_of(style, 23.0), {box.left(), 0.30 * height, box.width(), 0.16 * height}, kCentredWrapped,
             content.recovery_reason);
    draw_box(painter, font_of(style, 18.0), {box.left(), 0.49 * height, box.width(), 0.16 * height}, kCentredWrapped,
             content.recovery_detail);
    // The resume hint follows the same flag the presenter checks before it accepts a continue key,
    // so it appears only while the key works.
    const QString action = content.recovery_ready ? QStringLiteral("Take your time · Space or Enter to resume")
                                                  : QStringLiteral("Reconnect the camera and center your face.");
    draw_box(painter, font_of(style, 18.0), {45.0, 0.73 * height, width - 90.0, 75.0}, kCentredWrapped, action);
    draw_box(painter, font_of(style, 13.0), {45.0, 0.85 * height, width - 90.0, 45.0}, kCentredWrapped,
             QStringLiteral("C · Open camera controls without ending this session"));
}

void draw_instruction_extras(QPainter& painter, const QRect& area, const StimulusStyle& style, const ScreenContent& content) {
    const double width = area.width();
    const double height = area.height();
    draw_box(painter, font_of(style, 16.0), {45.0, 0.14 * height, width - 90.0, 55.0}, kCentredWrapped,
             QStringLiteral("Read before the next probe"));
    // The main text's box ends at 0.74 of the height, so this line at 0.75 stays below even a long
    // instruction.
    draw_box(painter, font_of(style, 18.0), {45.0, 0.75 * height, width - 90.0, 55.0}, kCentredWrapped, content.instruction_prompt);
    draw_box(painter, font_of(style, 13.0), {55.0, 0.83 * height, width - 110.0, 55.0}, kCentredWrapped,
             QStringLiteral("The + sign follows. Keep looking at the center when the letter or word appears."));
}

void draw_target_extras(QPainter& painter, const QRect& area, const StimulusStyle& style, const ScreenContent& content) {
    const double width = area.width();
    const double height = area.height();
    draw_box(painter, font_of(style, 18.0), {45.0, 0.2 * height, width - 90.0, 65.0}, kCentredWrapped, content.target_label);
    draw_box(painter, font_of(style, 18.0), {45.0, 0.72 * height, width - 90.0, 100.0}, kCentredWrapped,
             QStringLiteral("Memorize the word. Do not deliberately signal.\nTake your time · Space or Enter when ready."));
}

void draw_frame(QPainter& painter, const QRect& area, const StimulusStyle& style, const ScreenContent& content) {
    const double width = area.width();
    const double height = area.height();
    const bool recovery = content.phase == QLatin1String("recovery");
    const bool target = content.phase == QLatin1String("target");
    painter.setFont(font_of(style, 11.0));
    painter.drawText(QPointF(36.0, 40.0), QStringLiteral("TAVRIN"));
    painter.drawText(QPointF(width - 210.0, 40.0),
                     recovery ? QStringLiteral("●  Session paused") : QStringLiteral("●  Camera active"));
    // The target screen leaves out the probe counter.
    if (!target) {
        painter.drawText(QPointF(36.0, height - 35.0), QStringLiteral("Probe %1 / %2").arg(content.count).arg(content.total));
    }
    // The presenter ignores P on the recovery and target screens, so the footer offers only Escape
    // there.
    const QString footer = recovery || target ? QStringLiteral("Esc  ·  Stop session")
                                              : QStringLiteral("P  ·  Pause        Esc  ·  Stop session");
    // The box starts at mid-window and ends 36 pixels before the right edge, mirroring the left
    // margin.
    painter.drawText(QRectF(width / 2.0, height - 58.0, width / 2.0 - 36.0, 35.0), Qt::AlignRight | Qt::AlignVCenter, footer);
}

}  // namespace

StimulusStyle StimulusStyle::from_protocol(const Protocol& protocol) {
    StimulusStyle style;
    style.background = QColor(QString::fromStdString(protocol.text("background")));
    style.foreground = QColor(QString::fromStdString(protocol.text("foreground")));
    style.font_family = QString::fromStdString(protocol.text("font"));
    style.font_size_pt = static_cast<int>(protocol.integer("font_size"));
    style.normalize_width = protocol.flag("normalize_width");
    return style;
}

MainTextMetrics paint_screen(QPainter& painter, const QRect& area, const StimulusStyle& style, const ScreenContent& content) {
    // Filling the whole area first removes the previous screen; the pen set next colours all text,
    // since the helpers change only the font.
    painter.fillRect(area, style.background);
    painter.setPen(style.foreground);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    MainTextMetrics metrics;
    if (content.phase == QLatin1String("recovery")) {
        draw_recovery(painter, area, style, content);
        // The recovery screen has no main text, so the style's size is reported with zero ink.
        // show_recovery() cancels any pending paint, so the presenter records none of this.
        metrics.font_family = QFontInfo(font_of(style, style.font_size_pt, QFont::Medium)).family();
        metrics.font_size_pt = style.font_size_pt;
    } else {
        metrics = draw_main_text(painter, area, style, content);
    }
    if (content.phase == QLatin1String("instruction")) draw_instruction_extras(painter, area, style, content);
    if (content.phase == QLatin1String("target")) draw_target_extras(painter, area, style, content);
    draw_frame(painter, area, style, content);
    return metrics;
}

}  // namespace tavrin
