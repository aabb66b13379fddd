#pragma once

#include "core/json.hpp"

#include <QWidget>

class QLineEdit;
class QTableWidget;

namespace tavrin::ui {

class MainWindow;

// Page 3: pseudonymous participants, created here and deleted with all of their data.
class ParticipantsPage : public QWidget {
    Q_OBJECT
public:
    explicit ParticipantsPage(MainWindow& window, QWidget* parent = nullptr);

    void add_participant();
    // Refills the participant table from the store.
    void refresh_table();
    // Fills the table from participant records already read.
    void show_table(const Json& participants);
    void delete_participant();

    QLineEdit* new_pid() const { return new_pid_; }
    QTableWidget* participant_table() const { return participant_table_; }

private:
    MainWindow& window_;
    QLineEdit* new_pid_ = nullptr;
    QTableWidget* participant_table_ = nullptr;
};

}  // namespace tavrin::ui
