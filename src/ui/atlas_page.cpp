/*
 * Builds a static page in its constructor: a titled layout with the caller's subtitle, one
 * explanatory card, and a stretch below that keeps the card at the top.
 */
#include "ui/atlas_page.hpp"

#include "ui/page.hpp"

#include <QFrame>
#include <QVBoxLayout>

namespace tavrin::ui {

AtlasPage::AtlasPage(const QString& subtitle, QWidget* parent) : QWidget(parent) {
    QVBoxLayout* layout = page_layout(this, "Vocabulary & semantic space", subtitle);
    layout->addWidget(research_tools_card(
        "Looking up a word's nearest neighbours and dictionary senses, and the rotatable 3D map of the whole "
        "vocabulary, are added with the research tools. The supported candidate words can be listed on the Guided "
        "search page."));
    layout->addStretch(1);
}

}  // namespace tavrin::ui
