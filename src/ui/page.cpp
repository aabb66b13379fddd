#include "ui/page.hpp"

#include "ui/widgets.hpp"

#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tavrin::ui {

QVBoxLayout* page_layout(QWidget* page, const QString& title, const QString& subtitle) {
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->setSpacing(20);
    layout->addWidget(label(title, "title"));
    layout->addWidget(label(subtitle, "subtitle", true));
    return layout;
}

QScrollArea* scrolled_page(QWidget* page) {
    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    area->setFocusPolicy(Qt::NoFocus);
    area->setWidget(page);
    return area;
}

QFrame* research_tools_card(const QString& body) { return card("Comes with the research tools", body).frame; }

}  // namespace tavrin::ui
