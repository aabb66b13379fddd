/*
 * Shows a text in a scrollable, read-only browser above a Close button; the text is set once, in
 * the constructor.
 */
#include "ui/dialogs/text_dialog.hpp"

#include "ui/widgets.hpp"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace tavrin::ui {

TextDialog::TextDialog(const QString& title, const QString& text, QWidget* parent) : QDialog(parent) {
    setWindowTitle(title);
    resize_to_fit(this, QSize(850, 650));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 22);
    layout->setSpacing(14);
    browser_ = new QTextBrowser;
    // A click on a link must not make the browser load another document in place of the text.
    browser_->setOpenLinks(false);
    // Plain text keeps any markup in the content visible as characters.
    browser_->setPlainText(text);
    browser_->setAccessibleName(title);
    layout->addWidget(browser_, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* close = button("Close", [this] { accept(); });
    close->setDefault(true);
    row->addWidget(close);
    layout->addLayout(row);
}

}  // namespace tavrin::ui
