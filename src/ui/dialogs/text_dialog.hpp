#pragma once

#include <QDialog>
#include <QString>

class QTextBrowser;

namespace tavrin::ui {

// A long read-only text (JSON results, manifests, ledgers, word lists, licences), shown
// literally.
class TextDialog : public QDialog {
    Q_OBJECT
public:
    TextDialog(const QString& title, const QString& text, QWidget* parent);

    QTextBrowser* browser() const { return browser_; }

private:
    QTextBrowser* browser_;
};

}  // namespace tavrin::ui
