/*
 * Lists stored sessions by condition and filter text, and runs inspection, export, replay,
 * analysis and deletion on the chosen one. refresh_sessions reads the summaries into records_, and
 * show_filtered turns the matching ones into table rows, with displayed_ leading from a row back
 * to its record. Selecting a row sets current_session_ and loads its entropy chart. The actions
 * work on current_session_, which outlives a refill even when the filter hides its row; the
 * buttons follow the visible selection instead. Rebuilding records_ makes references into it
 * stale.
 */
#include "ui/pages/dashboard_page.hpp"

#include "research/html_report.hpp"
#include "storage/research_store.hpp"
#include "ui/charts/line_chart.hpp"
#include "ui/dialogs/analysis_dialog.hpp"
#include "ui/dialogs/replay_dialog.hpp"
#include "ui/dialogs/result_dialog.hpp"
#include "ui/main_window.hpp"
#include "ui/page.hpp"
#include "ui/pages/data_deletion.hpp"
#include "ui/pages/session_exports.hpp"
#include "ui/pages/session_records.hpp"
#include "ui/widgets.hpp"

#include <QComboBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>
#include <functional>

namespace tavrin::ui {

namespace {

// Longer than any participant, date, protocol or model name a filter needs.
constexpr int kFilterLength = 200;

QString path_text(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// Hands the path to the desktop's default handler: a folder opens in the file manager, a report in
// the browser or whatever is set for it.
void open_with_desktop(const std::filesystem::path& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(path_text(path)));
}

}  // namespace

DashboardPage::DashboardPage(MainWindow& window, QWidget* parent) : QWidget(parent), window_(window) {
    QVBoxLayout* layout =
        page_layout(this, "Research dashboard",
                    "Controlled evaluation, blind prediction, calibration and simulation remain separate.");

    auto* filters = new QHBoxLayout;
    data_filter_ = new QComboBox;
    // Items are added in enum order, so a combo index can be cast straight to a SessionCondition.
    // The counts start at 0 and show_filtered fills in the real ones.
    for (int index = 0; index < SESSION_CONDITION_COUNT; ++index) {
        data_filter_->addItem(condition_item(static_cast<SessionCondition>(index), 0));
    }
    data_filter_->setAccessibleName("Data condition");
    data_filter_->setToolTip(plain_tooltip(
        "Sessions are kept apart by condition so that simulated data never mixes with real measurements. "
        "The number after each condition counts its stored sessions."));
    session_filter_ = new QLineEdit;
    session_filter_->setPlaceholderText("Filter participant, date, protocol, camera or model");
    session_filter_->setAccessibleName("Session filter");
    session_filter_->setMaxLength(kFilterLength);
    session_filter_->setClearButtonEnabled(true);
    filters->addWidget(data_filter_);
    filters->addWidget(session_filter_, 1);
    layout->addLayout(filters);

    dashboard_metrics_ = label("No completed controlled evaluations", "cardTitle", true);
    layout->addWidget(dashboard_metrics_);
    empty_hint_ = label("", "subtitle", true);
    empty_hint_->hide();
    layout->addWidget(empty_hint_);
    session_table_ = table({"Participant", "Mode", "Source", "Probes", "Result", "Created"});
    session_table_->setAccessibleName("Sessions");
    session_table_->setMinimumHeight(220);
    layout->addWidget(session_table_, 2);
    chart_ = new LineChart("Posterior entropy · nats");
    chart_->setMinimumHeight(170);
    layout->addWidget(chart_, 1);

    // Buttons made through this helper join session_actions_, which update_actions enables and
    // disables together. A button that needs no selection must be added without it.
    const auto action = [this](QHBoxLayout* row, const QString& caption, std::function<void()> run) {
        QPushButton* widget = button(caption, std::move(run));
        session_actions_.push_back(widget);
        row->addWidget(widget);
    };
    auto* actions = new QHBoxLayout;
    action(actions, "Inspect / reveal", [this] { inspect_selected(); });
    action(actions, "Export JSON", [this] { export_selected("json"); });
    action(actions, "Export CSV", [this] { export_selected("csv"); });
    action(actions, "HTML report", [this] { report_selected(); });
    action(actions, "Replay", [this] { replay_selected(); });
    action(actions, "Re-analyse…", [this] { reanalyse_selected(); });
    action(actions, "Delete", [this] { delete_selected(); });
    actions->addStretch(1);
    layout->addLayout(actions);
    auto* features = new QHBoxLayout;
    action(features, "Analyze response features", [this] { analyze_selected(); });
    action(features, "Export JSONL", [this] { export_selected("jsonl"); });
    action(features, "Export derived feature files", [this] { export_features(); });
    features->addStretch(1);
    layout->addLayout(features);
    auto* outside = new QHBoxLayout;
    action(outside, "Export trial table", [this] { export_trials(false); });
    // Acts on every session the filter shows, so it needs no selection.
    outside->addWidget(button("Export trial table of every session shown", [this] { export_trials(true); }));
    action(outside, "Export XDF", [this] {
        if (current_session_) export_session_xdf(window_, *current_session_);
    });
    action(outside, "Export summary", [this] {
        if (current_session_) export_session_summary(window_, *current_session_);
    });
    outside->addStretch(1);
    layout->addLayout(outside);
    update_actions();

    // Connected after the boxes are filled, because adding the first item already changes the
    // current index and would start a refresh on a half-built page.
    connect(data_filter_, &QComboBox::currentIndexChanged, this, [this] { refresh_sessions(); });
    // A keystroke searches the records already read; the store is read again on the other refreshes.
    connect(session_filter_, &QLineEdit::textChanged, this, [this] { show_filtered(); });
    connect(session_table_, &QTableWidget::itemSelectionChanged, this, [this] { select_session(); });
}

void DashboardPage::update_actions() {
    // An action acts on the selected row; without one in view there is nothing to act on.
    const bool selected = !session_table_->selectedRanges().isEmpty();
    for (QPushButton* widget : session_actions_) widget->setEnabled(selected);
}

// Brings one session into view from elsewhere, changing the condition and clearing the filter if
// they would hide it. An id that is not in the store leaves the current session and filter
// unchanged.
void DashboardPage::open_session(const std::string& session_id) {
    refresh_sessions();
    const Json* found = nullptr;
    for (const Json& session : records_.sessions()) {
        if (session["id"] == Json(session_id)) found = &session;
    }
    if (!found) return;
    // Set before the table is refilled, since show_filtered selects the row of the current
    // session.
    current_session_ = session_id;
    // The session's own condition, and no filter text that would hide it.
    {
        // Without the blocker, clearing the text would refill the table once for the old condition
        // before the right one is set.
        const QSignalBlocker blocker(session_filter_);
        session_filter_->clear();
    }
    // Taken from the record now, because changing the index below runs refresh_sessions, which
    // rebuilds records_ and leaves found dangling.
    const int condition = static_cast<int>(condition_of(*found));
    if (data_filter_->currentIndex() != condition) {
        data_filter_->setCurrentIndex(condition);
    } else {
        // Setting an index that is already current emits nothing, so the table has to be refilled
        // directly.
        show_filtered();
    }
    // The refill selects the row with signals blocked, so the chart is loaded by this explicit
    // call.
    select_session();
    const QList<QTableWidgetSelectionRange> ranges = session_table_->selectedRanges();
    if (!ranges.isEmpty()) session_table_->scrollToItem(session_table_->item(ranges.first().topRow(), 0));
}

void DashboardPage::refresh_sessions() { refresh_sessions(window_.store().session_summaries()); }

// Takes summaries that were already read, so a caller holding them spares a second read of the
// store.
void DashboardPage::refresh_sessions(std::vector<SessionSummary> sessions) {
    records_.reset(std::move(sessions));
    // Counted over all the records and not the filtered ones, so typing a filter does not change
    // the numbers beside the conditions.
    counts_ = condition_counts(records_.sessions());
    // A session deleted elsewhere (with its participant, or by "Delete all") is no longer current.
    if (current_session_) {
        bool exists = false;
        for (const Json& session : records_.sessions()) exists = exists || session["id"] == Json(*current_session_);
        // Done before the refill, which would otherwise look for a session that no longer exists.
        if (!exists) clear_selection();
    }
    show_filtered();
}

void DashboardPage::show_filtered() {
    // An index of -1, when nothing is chosen, is raised to 0 and shows the first condition.
    const auto condition = static_cast<SessionCondition>(std::max(0, data_filter_->currentIndex()));
    const std::vector<int> kept = records_.matching(condition, session_filter_->text());
    // Filled in step with rows. If records 4 and 7 match, displayed_ becomes 4, 7 and table row 1
    // stands for record 7.
    displayed_.clear();
    std::vector<const Json*> kept_records;
    std::vector<std::vector<Json>> rows;
    kept_records.reserve(kept.size());
    rows.reserve(kept.size());
    for (const int index : kept) {
        const Json& session = records_.sessions()[static_cast<std::size_t>(index)];
        kept_records.push_back(&session);
        rows.push_back(session_row(session, records_.trials(static_cast<std::size_t>(index))));
        displayed_.push_back(static_cast<std::size_t>(index));
    }
    {
        // Refilling is not a choice of the user: the current session stays as it is.
        const QSignalBlocker blocker(session_table_);
        // The table and its selection model emit separately, so both are silenced; otherwise each
        // refill would run select_session and read the events from the store again.
        const QSignalBlocker selection_blocker(session_table_->selectionModel());
        fill_table(session_table_, rows);
        session_table_->clearSelection();
        // Ends at once without a current session. If the filter hides that session, no row is
        // selected but current_session_ keeps its id, so it is selected again when it comes back
        // into view.
        for (std::size_t row = 0; current_session_ && row < displayed_.size(); ++row) {
            if (displayed_session(row)["id"] == Json(*current_session_)) session_table_->selectRow(static_cast<int>(row));
        }
    }
    // With the selection model silenced, the view is not told about the new selection, so it is
    // asked to repaint.
    session_table_->viewport()->update();
    dashboard_metrics_->setText(dashboard_metrics_text(condition, kept_records));
    for (int index = 0; index < SESSION_CONDITION_COUNT; ++index) {
        data_filter_->setItemText(
            index, condition_item(static_cast<SessionCondition>(index), counts_[static_cast<std::size_t>(index)]));
    }
    const QString hint = empty_condition_text(condition, counts_);
    empty_hint_->setText(hint);
    empty_hint_->setVisible(!hint.isEmpty());
    // The blocked signals did not reach select_session, so the buttons are brought in line here.
    update_actions();
}

void DashboardPage::select_session() {
    update_actions();
    const QList<QTableWidgetSelectionRange> ranges = session_table_->selectedRanges();
    // Losing the selection does not forget the current session; clear_selection is the way to do
    // that.
    if (ranges.isEmpty()) return;
    const int row = ranges.first().topRow();
    if (row < 0 || row >= static_cast<int>(displayed_.size())) return;
    // Set before the events are read, so a session whose events fail to load is still current and
    // can be deleted or exported, with an empty chart.
    current_session_ = displayed_session(static_cast<std::size_t>(row))["id"].get<std::string>();
    try {
        chart_->set_values(trial_entropies(window_.store().events(*current_session_)));
    } catch (const std::exception& error) {
        chart_->set_values({});
        window_.alert(QString::fromStdString(error.what()));
    }
}

void DashboardPage::clear_selection() {
    // Reset first, so nothing that reacts to the cleared table below still finds the old session.
    current_session_.reset();
    chart_->set_values({});
    session_table_->clearSelection();
    // Called directly because clearing a table without a selection emits no change.
    update_actions();
}

void DashboardPage::inspect_selected() {
    if (!current_session_) return;
    show_result(window_, *current_session_);
    window_.refresh_sessions();
}

void DashboardPage::export_selected(const std::string& format) {
    if (!current_session_) return;
    try {
        const auto path = window_.store().export_session(*current_session_, format);
        window_.show_status("Exported " + path_text(path));
        // Opens the folder that holds the export, not the exported file.
        open_with_desktop(path.parent_path());
    } catch (const std::exception& error) {
        window_.alert(QString::fromStdString(error.what()));
    }
}

void DashboardPage::report_selected() {
    if (!current_session_) return;
    try {
        ResearchStore& store = window_.store();
        const Json session = store.session(*current_session_);
        // May have no value for a session; the report data then carries null rather than an
        // invented baseline.
        const auto chance = chance_baseline(session);
        Json data = Json::object();
        data["session"] = session;
        data["chance_baseline"] = chance ? Json(*chance) : Json();
        data["trials"] = trial_payloads(store.events(*current_session_));
        // The name comes from the session id, so each session has its own report path under
        // "exports".
        const auto path =
            export_html_report(store.data_dir() / "exports" / (*current_session_ + ".html"), data);
        open_with_desktop(path);
        window_.show_status("Report saved: " + path_text(path));
    } catch (const std::exception& error) {
        window_.alert(QString::fromStdString(error.what()));
    }
}

void DashboardPage::export_features() {
    if (current_session_) export_derived_features(window_, *current_session_);
}

// Collects either the sessions in the table or the current one. The list runs from the last row to
// the first: three rows give 2, 1, 0, and an empty table gives no ids.
void DashboardPage::export_trials(bool every_shown) {
    std::vector<std::string> ids;
    if (every_shown) {
        // Oldest first, as the sessions were run.
        for (std::size_t row = displayed_.size(); row-- > 0;) ids.push_back(displayed_session(row)["id"].get<std::string>());
    } else if (current_session_) {
        ids.push_back(*current_session_);
    }
    export_trial_table(window_, ids);
}

void DashboardPage::analyze_selected() {
    if (!current_session_) return;
    try {
        // Built and run inside the try, so an error in reading the session ends in an alert.
        AnalysisDialog dialog(window_.store(), *current_session_, this);
        dialog.exec();
    } catch (const std::exception& error) {
        window_.alert(QString::fromStdString(error.what()));
    }
}

void DashboardPage::replay_selected() {
    if (!current_session_) return;
    // Declared outside the try so that the catch covers construction alone; the dialog then runs
    // after its data has loaded.
    std::unique_ptr<ReplayDialog> dialog;
    try {
        dialog = std::make_unique<ReplayDialog>(window_.store(), *current_session_, this);
    } catch (const std::exception& error) {
        window_.alert(QString::fromStdString(error.what()));
        return;
    }
    dialog->exec();
}

void DashboardPage::delete_selected() {
    if (!current_session_) return;
    // Asked before the confirmation, so the user does not confirm a deletion that would then be
    // refused.
    if (deletion_refused(window_)) return;
    if (!window_.confirm("Permanently delete this session, recordings and application-managed exports?")) return;
    try {
        window_.store().delete_session(*current_session_);
    } catch (const std::exception& error) {
        // The store checks every path before removing any, so a refusal leaves the session whole.
        window_.alert(QString::fromStdString(error.what()));
        // Returns with the selection intact, so the user still sees which session was not deleted.
        return;
    }
    // The id is dropped before the refreshes, which then find no current session to restore.
    // Participants are refreshed as well as sessions, so both views follow the deletion.
    clear_selection();
    window_.refresh_participants();
    window_.refresh_sessions();
}

}  // namespace tavrin::ui
