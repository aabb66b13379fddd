/*
 * Builds a page that only informs: a heading, a card saying that participant management comes with
 * the research tools, and a stretch that keeps both at the top. It holds no state and reads no
 * participant data.
 */
#include "ui/participants_page.hpp"

#include "ui/page.hpp"

#include <QFrame>
#include <QVBoxLayout>

namespace tavrin::ui {

ParticipantsPage::ParticipantsPage(QWidget* parent) : QWidget(parent) {
    QVBoxLayout* layout =
        page_layout(this, "Participants",
                    "Use pseudonyms. Each participant has independent calibration, models and evaluation history.");
    layout->addWidget(research_tools_card(
        "Creating pseudonymous participants and deleting a participant with all of their data are added with the "
        "research tools. Until then, a session creates its participant automatically (P001, P002…)."));
    layout->addStretch(1);
}

}  // namespace tavrin::ui
