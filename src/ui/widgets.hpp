#pragma once

#include "core/json.hpp"

#include <QSize>
#include <QString>

#include <functional>
#include <vector>

class QFrame;
class QLabel;
class QPushButton;
class QTableWidget;
class QVBoxLayout;
class QWidget;

namespace tavrin::ui {

// The widget builders every page is assembled from. Texts are always shown literally.

// A plain-text label; `role` becomes its object name ("title", "subtitle", "eyebrow", "metric",
// "cardTitle", "sourceStatus").
QLabel* label(const QString& text, const QString& role = {}, bool wrap = false);

// A push button whose caption shows "&" as itself (no mnemonic); "primary" when asked.
QPushButton* button(const QString& text, std::function<void()> callback, bool primary = false);

// The button text that shows `text` literally.
QString literal_caption(const QString& text);

struct Card {
    QFrame* frame;
    QVBoxLayout* layout;
};

// A rounded panel ("card") with its vertical layout, an optional "cardTitle" and wrapped body.
Card card(const QString& title = {}, const QString& body = {});

// A read-only, whole-row, single-selection table with stretched columns.
QTableWidget* table(const QStringList& headers);

// Replaces the rows; each cell shows the plain text of its value.
void fill_table(QTableWidget* table, const std::vector<std::vector<Json>>& rows);

// Gives a dialog its intended size, shrunk where the screen it opens on is smaller, so that a
// 1280 x 720 display never cuts a dialog off; dialog contents scroll instead.
void resize_to_fit(QWidget* dialog, QSize preferred);

// A tooltip text that Qt shows literally even when it looks like markup.
QString plain_tooltip(const QString& text);

}  // namespace tavrin::ui
