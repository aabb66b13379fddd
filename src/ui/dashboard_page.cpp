/*
 * Builds a fixed page, a heading with a subtitle and one text card, entirely in the constructor
 * and without reading any session.
 */
#include "ui/dashboard_page.hpp"

#include "ui/page.hpp"

#include <QFrame>
#include <QVBoxLayout>

namespace tavrin::ui {

DashboardPage::DashboardPage(QWidget* parent) : QWidget(parent) {
    QVBoxLayout* layout =
        page_layout(this, "Research dashboard",
                    "Controlled evaluation, blind prediction, calibration and simulation remain separate.");
    layout->addWidget(research_tools_card(
        "The session browser with accuracy against chance, the entropy chart, exports, the HTML report, replay, "
        "analysis and deletion are added with the research tools. The newest results are listed on the home page."));
    // The stretch takes the spare height, which keeps the card at the top.
    layout->addStretch(1);
}

}  // namespace tavrin::ui
