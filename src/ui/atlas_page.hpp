#pragma once

#include <QString>
#include <QWidget>

namespace tavrin::ui {

// Page 6: the vocabulary and its semantic space.
class AtlasPage : public QWidget {
    Q_OBJECT
public:
    // `subtitle` names the word count, semantic dimensions and vocabulary version.
    explicit AtlasPage(const QString& subtitle, QWidget* parent = nullptr);
};

}  // namespace tavrin::ui
