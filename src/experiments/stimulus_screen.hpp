#pragma once

#include <QColor>
#include <QRect>
#include <QString>

class QPainter;

namespace tavrin {

class Protocol;

// The protocol's look of the participant window.
struct StimulusStyle {
    QColor background;
    QColor foreground;
    QString font_family;
    int font_size_pt = 54;
    bool normalize_width = false;

    static StimulusStyle from_protocol(const Protocol& protocol);
};

// What one screen shows; the presenter fills it from its state before every paint.
struct ScreenContent {
    QString phase = QStringLiteral("ready");
    QString text;
    QString target_label;
    QString instruction_prompt;  // the line under an instruction
    QString recovery_reason;
    QString recovery_detail;
    bool recovery_ready = false;
    int count = 0;
    int total = 0;
};

// The main text as it was drawn: the family Qt resolved, the point size after width
// normalisation, and the text's bounding box in that font.
struct MainTextMetrics {
    QString font_family;
    double font_size_pt = 0.0;
    double ink_width = 0.0;
    double ink_height = 0.0;
};

// Draws the whole screen into `area` and reports the main text's metrics.
MainTextMetrics paint_screen(QPainter& painter, const QRect& area, const StimulusStyle& style, const ScreenContent& content);

}  // namespace tavrin
