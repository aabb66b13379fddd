#pragma once

#include <QString>

class QWidget;

namespace tavrin::ui {

// Modal message boxes whose text is always shown literally, never as markup.
void show_warning(QWidget* parent, const QString& title, const QString& text);
void show_information(QWidget* parent, const QString& title, const QString& text);
void show_critical(QWidget* parent, const QString& title, const QString& text);

// A Yes/No question with No as the default; closing the box counts as No.
bool ask_yes_no(QWidget* parent, const QString& title, const QString& text);

}  // namespace tavrin::ui
