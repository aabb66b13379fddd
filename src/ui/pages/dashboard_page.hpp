#pragma once

#include "core/json.hpp"
#include "ui/pages/session_filter.hpp"
#include "ui/pages/session_records.hpp"

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

namespace tavrin::ui {

class LineChart;
class MainWindow;

// Page 4: the stored sessions under separate conditions, accuracy against chance, the entropy
// of the selected session and the actions on it.
class DashboardPage : public QWidget {
    Q_OBJECT
public:
    explicit DashboardPage(MainWindow& window, QWidget* parent = nullptr);

    // Shows `sessions` (the store's summaries, newest first) under the chosen condition and filter.
    void refresh_sessions(std::vector<SessionSummary> sessions);
    // Reads the sessions again from the store.
    void refresh_sessions();
    void select_session();
    // Shows `session_id` under its own condition, selected, with no filter text hiding it.
    void open_session(const std::string& session_id);

    void inspect_selected();
    void export_selected(const std::string& format);
    void report_selected();
    void export_features();
    // The trial table of the selected session, or of every session the filter shows (one file).
    void export_trials(bool every_shown);
    void analyze_selected();
    void replay_selected();
    // "Re-analyse…": the re-analysis dialog of the selected session (dashboard_reanalysis.cpp).
    void reanalyse_selected();
    void delete_selected();

    const std::optional<std::string>& current_session() const { return current_session_; }
    // The records shown in the table, in row order.
    std::size_t displayed_count() const { return displayed_.size(); }
    const Json& displayed_session(std::size_t row) const { return records_.sessions()[displayed_.at(row)]; }
    QComboBox* data_filter() const { return data_filter_; }
    QLineEdit* session_filter() const { return session_filter_; }
    QLabel* dashboard_metrics() const { return dashboard_metrics_; }
    QLabel* empty_hint() const { return empty_hint_; }
    const std::vector<QPushButton*>& session_actions() const { return session_actions_; }
    QTableWidget* session_table() const { return session_table_; }
    LineChart* chart() const { return chart_; }

private:
    // Fills the table and the accuracy line from the prepared records.
    void show_filtered();
    void clear_selection();
    void update_actions();

    MainWindow& window_;
    SessionFilter records_;
    ConditionCounts counts_{};
    std::vector<std::size_t> displayed_;  // positions in records_, so a keystroke copies no record
    std::optional<std::string> current_session_;
    QComboBox* data_filter_ = nullptr;
    QLineEdit* session_filter_ = nullptr;
    QLabel* dashboard_metrics_ = nullptr;
    QLabel* empty_hint_ = nullptr;
    std::vector<QPushButton*> session_actions_;
    QTableWidget* session_table_ = nullptr;
    LineChart* chart_ = nullptr;
};

}  // namespace tavrin::ui
