/*
 * Builds the page where participants are created, listed and deleted. Creation and deletion go
 * through the window's store, and the window is then told to refresh its own lists. The page's
 * table is filled by show_table, either with records handed in or with those refresh_table reads;
 * add_participant and delete_participant do not fill it themselves. Exceptions from the store
 * while creating or deleting are shown as alerts.
 */
#include "ui/pages/participants_page.hpp"

#include "storage/research_store.hpp"
#include "ui/main_window.hpp"
#include "ui/page.hpp"
#include "ui/pages/data_deletion.hpp"
#include "ui/plain_text.hpp"
#include "ui/widgets.hpp"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <exception>
#include <optional>
#include <string>

namespace tavrin::ui {

namespace {

constexpr int kPseudonymLength = 32;

}  // namespace

// The table starts empty and the delete button disabled, since no row can be selected until
// show_table has run.
ParticipantsPage::ParticipantsPage(MainWindow& window, QWidget* parent) : QWidget(parent), window_(window) {
    QVBoxLayout* layout =
        page_layout(this, "Participants",
                    "Use pseudonyms. Each participant has independent calibration, models and evaluation history.");
    auto* create_row = new QHBoxLayout;
    new_pid_ = new QLineEdit;
    new_pid_->setObjectName("participantId");
    new_pid_->setPlaceholderText("Pseudonym (leave blank for P001, P002…)");
    new_pid_->setAccessibleName("Pseudonym");
    // The store's pseudonym rule: 1 to 32 letters, digits, underscores or hyphens.
    new_pid_->setMaxLength(kPseudonymLength);
    new_pid_->setToolTip(plain_tooltip("1 to 32 letters, digits, underscores or hyphens, beginning with a letter or digit."));
    create_row->addWidget(new_pid_, 1);
    QPushButton* create = button("Create participant", [this] { add_participant(); });
    create->setObjectName("createParticipant");
    create_row->addWidget(create);
    layout->addLayout(create_row);
    // Pressing Enter in the field takes the same path as the create button.
    connect(new_pid_, &QLineEdit::returnPressed, this, [this] { add_participant(); });

    participant_table_ = table({"Pseudonym", "Created", "Sessions"});
    participant_table_->setAccessibleName("Participants");
    participant_table_->setMinimumHeight(300);
    layout->addWidget(participant_table_);
    auto* delete_row = new QHBoxLayout;
    QPushButton* remove = button("Delete selected participant and their data", [this] { delete_participant(); });
    remove->setObjectName("danger");
    remove->setEnabled(false);
    // Deleting needs a chosen participant.
    connect(participant_table_, &QTableWidget::itemSelectionChanged, remove,
            [this, remove] { remove->setEnabled(!participant_table_->selectedRanges().isEmpty()); });
    delete_row->addWidget(remove);
    delete_row->addStretch(1);
    layout->addLayout(delete_row);
    layout->addStretch(1);
}

// Blank or whitespace-only input is passed as no value, which leaves the choice of pseudonym to
// the store. The id it returns, not the typed text, is therefore used from here on.
void ParticipantsPage::add_participant() {
    const QString text = new_pid_->text().trimmed();
    std::string id;
    try {
        id = window_.store().create_participant(text.isEmpty() ? std::nullopt
                                                               : std::optional<std::string>(text.toStdString()));
    } catch (const std::exception& error) {
        window_.alert(QString::fromStdString(error.what()));
        return;
    }
    // Reached only on success, so a rejected pseudonym stays in the field for correction.
    new_pid_->clear();
    // The list is refreshed before the selection so that the new id can be among its entries when
    // it is selected.
    window_.refresh_participants();
    window_.select_participant(id);
    window_.show_status(QString("Participant %1 created").arg(QString::fromStdString(id)));
}

void ParticipantsPage::refresh_table() { show_table(window_.store().participants()); }

// The cells follow the header order set in the constructor. The id must stay in column 0, where
// delete_participant reads it; the created text is cut to 10 characters, as in "2026-12-15".
void ParticipantsPage::show_table(const Json& participants) {
    std::vector<std::vector<Json>> rows;
    for (const Json& participant : participants) {
        rows.push_back({participant["id"], plain_text(participant["created"]).substr(0, 10), participant["sessions"]});
    }
    fill_table(participant_table_, rows);
}

// The refusal check and the selection come before the question, so the user is asked only about a
// deletion that can go ahead.
void ParticipantsPage::delete_participant() {
    if (deletion_refused(window_)) return;
    const QList<QTableWidgetSelectionRange> ranges = participant_table_->selectedRanges();
    if (ranges.isEmpty()) return;
    // Takes the top row of the first selected range, so one call deletes one participant.
    const QTableWidgetItem* item = participant_table_->item(ranges.first().topRow(), 0);
    if (!item) return;
    // Copied before the dialog opens, so nothing after it depends on the table item still
    // existing.
    const QString id = item->text();
    if (!window_.confirm(
            QString("Permanently delete %1, all of their sessions, raw recordings and local models?").arg(id))) {
        return;
    }
    try {
        window_.store().delete_participant(id.toStdString());
    } catch (const std::exception& error) {
        window_.alert(QString::fromStdString(error.what()));
    }
    // Also runs after a failed deletion, so the lists show what the store holds at that point.
    window_.refresh_participants();
    window_.refresh_sessions();
}

}  // namespace tavrin::ui
