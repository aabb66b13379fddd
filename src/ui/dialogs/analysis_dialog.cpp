/*
 * Lets the user relate one response feature of a session to a known-target label. The constructor
 * fills two selectors; calculate() collects the data for the chosen pair, plots it and keeps the
 * full analysis in result_. inspect() and export_report() work from result_ and do nothing until
 * an analysis has succeeded. Errors from collecting, analysing or exporting appear in the summary
 * line, which also shows the results.
 */
#include "ui/dialogs/analysis_dialog.hpp"

#include "contracts/feature_layout.hpp"
#include "research/feature_relation.hpp"
#include "research/html_report.hpp"
#include "storage/research_store.hpp"
#include "ui/charts/scatter_plot.hpp"
#include "ui/descriptions.hpp"
#include "ui/dialogs/text_dialog.hpp"
#include "ui/plain_text.hpp"
#include "ui/widgets.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <exception>

namespace tavrin::ui {

namespace {

// The window vector's four blocks, in order.
constexpr std::array<const char*, 4> kStatistics = {"mean", "std", "peak", "slope"};
// The entries short enough for the summary line; inspect() shows the whole result.
constexpr std::array<const char*, 5> kSummaryKeys = {"status", "reason", "partial_correlation", "p_value", "n"};

// Copies only the listed keys. One that the result lacks is left out, not shown as null.
Json summary_entries(const Json& result) {
    Json entries = Json::object();
    for (const auto& [key, value] : result.items()) {
        if (std::find(kSummaryKeys.begin(), kSummaryKeys.end(), key) != kSummaryKeys.end()) entries[key] = value;
    }
    return entries;
}

}  // namespace

AnalysisDialog::AnalysisDialog(ResearchStore& store, std::string session_id, QWidget* parent)
    : QDialog(parent), store_(store), session_id_(std::move(session_id)) {
    setWindowTitle("Tavrin · Exploratory response analysis");
    resize_to_fit(this, QSize(920, 720));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label("Response feature analysis", "title"));
    layout->addWidget(label("Known-target studies only. Associations may reflect visual or movement confounds. "
                            "Permutation p-values are exploratory and are not corrected for testing many features.",
                            "subtitle", true));
    // Widgets added to this row get the dialog as their parent when the row joins the main layout.
    auto* controls = new QHBoxLayout;
    channel_ = new QComboBox;
    for (const std::string& channel : RELATION_CHANNELS) {
        channel_->addItem(QString::fromStdString(channel));
        channel_->setItemData(channel_->count() - 1, plain_tooltip(channel_description(channel)), Qt::ToolTipRole);
    }
    channel_->setAccessibleName("Label channel");
    feature_ = new QComboBox;
    // The order of these loops matters, because calculate() passes the selector's position as the
    // feature index. All features of "mean" come first, then all of "std" and so on; with ten
    // features, the fourth one under "std" would be 10 + 3 = 13. Sorting or filtering the selector
    // would pair names with the wrong values.
    for (const char* statistic : kStatistics) {
        for (const std::string& name : FEATURE_NAMES) {
            const QString item = QString("%1: %2").arg(statistic, QString::fromStdString(name));
            feature_->addItem(item);
            feature_->setItemData(feature_->count() - 1, plain_tooltip(feature_description(item.toStdString())),
                                  Qt::ToolTipRole);
        }
    }
    feature_->setAccessibleName("Response feature");
    // The closed selectors say what their current choice measures.
    const auto describe = [this] {
        channel_->setToolTip(plain_tooltip(channel_description(channel_->currentText().toStdString())));
        feature_->setToolTip(plain_tooltip(feature_description(feature_->currentText().toStdString())));
    };
    connect(channel_, &QComboBox::currentIndexChanged, this, describe);
    connect(feature_, &QComboBox::currentIndexChanged, this, describe);
    // The selectors were filled before the signals were connected, so the first choice needs this
    // call to get its tooltips.
    describe();
    controls->addWidget(channel_);
    controls->addWidget(feature_, 1);
    controls->addWidget(button("Analyze", [this] { calculate(); }, true));
    layout->addLayout(controls);
    plot_ = new ScatterPlot;
    layout->addWidget(plot_, 1);
    summary_ = label("Select a feature and channel.", "subtitle", true);
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(summary_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(button("Inspect statistics", [this] { inspect(); }));
    buttons->addWidget(button("Export HTML", [this] { export_report(); }));
    buttons->addStretch(1);
    buttons->addWidget(button("Close", [this] { reject(); }));
    layout->addLayout(buttons);
}

void AnalysisDialog::calculate() {
    const std::string channel = channel_->currentText().toStdString();
    try {
        // The events are read again on each press. The channel goes in by name, the feature by
        // position.
        const FeatureRelation data = collect_feature_relation(store_.events(session_id_), store_.session_dir(session_id_),
                                                              channel, feature_->currentIndex());
        plot_->set_points(data.relation, data.feature);
        // result_ is replaced only when the analysis returns; an exception leaves the previous one
        // in place.
        result_ = analyse_feature_relation(data, feature_->currentText().toStdString(), channel, session_id_);
        summary_->setText(indented_json(summary_entries(result_)));
    } catch (const std::exception& error) {
        summary_->setText(QString::fromStdString(error.what()));
    }
}

void AnalysisDialog::inspect() {
    if (result_.is_null()) return;
    // A modal dialog on the stack: exec() returns when it is closed, and only then is it
    // destroyed.
    TextDialog dialog("Exploratory statistics", indented_json(result_), this);
    dialog.exec();
}

void AnalysisDialog::export_report() {
    if (result_.is_null()) return;
    try {
        // The file name holds the session but neither feature nor channel, so every export of a
        // session goes to the same path.
        const auto path =
            export_html_report(store_.data_dir() / "exports" / (session_id_ + "_analysis.html"), result_);
        summary_->setText("Saved " + QString::fromStdString(path.string()));
    } catch (const std::exception& error) {
        summary_->setText(QString::fromStdString(error.what()));
    }
}

}  // namespace tavrin::ui
