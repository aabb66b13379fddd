#pragma once

#include "core/json.hpp"

#include <QDialog>

#include <string>

class QLineEdit;
class QPushButton;
class QTableWidget;

namespace tavrin::ui {

class MainWindow;

// One stored session: what kind of data it is, whether a word was locked in, the evidence
// behind the decision, the top of the ranking and the revealed target. A blind camera session
// with a locked prediction and no target yet offers the reveal, the dialog's one write.
class ResultDialog : public QDialog {
    Q_OBJECT
public:
    ResultDialog(MainWindow& window, const std::string& session_id);
    // With the stored session as already read, so that it is not read twice.
    ResultDialog(MainWindow& window, const std::string& session_id, const Json& session);

    // True after a successful reveal (the dialog was then accepted).
    bool revealed() const { return revealed_; }
    // True after "Open in records" (the dialog was then closed).
    bool records_requested() const { return open_records_; }
    QLineEdit* reveal_field() const { return reveal_field_; }
    QPushButton* reveal_button() const { return reveal_button_; }
    QTableWidget* ranking() const { return ranking_; }

    void record_ground_truth();
    void inspect_decision(const Json& evidence);
    void inspect_events();

private:
    MainWindow& window_;
    std::string session_id_;
    bool revealed_ = false;
    bool open_records_ = false;
    QLineEdit* reveal_field_ = nullptr;
    QPushButton* reveal_button_ = nullptr;
    QTableWidget* ranking_ = nullptr;
};

// Runs the result dialog for a session, opening it afresh after a reveal.
void show_result(MainWindow& window, const std::string& session_id);
// The same, starting from the stored session as already read.
void show_result(MainWindow& window, const std::string& session_id, Json session);

}  // namespace tavrin::ui
