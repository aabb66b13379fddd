#pragma once

#include "core/json.hpp"

#include <QDialog>

#include <string>

class QComboBox;
class QLabel;

namespace tavrin {
class ResearchStore;
}

namespace tavrin::ui {

class ScatterPlot;

// An exploratory look at one known-target session: a label channel against one summary feature
// of the response windows, with probe length and window quality as confounds.
class AnalysisDialog : public QDialog {
    Q_OBJECT
public:
    AnalysisDialog(ResearchStore& store, std::string session_id, QWidget* parent = nullptr);

    void calculate();
    void inspect();
    void export_report();

    // Null until the first analysis.
    const Json& result() const { return result_; }
    QComboBox* channel() const { return channel_; }
    QComboBox* feature() const { return feature_; }
    ScatterPlot* plot() const { return plot_; }
    QLabel* summary() const { return summary_; }

private:
    ResearchStore& store_;
    std::string session_id_;
    Json result_;
    QComboBox* channel_ = nullptr;
    QComboBox* feature_ = nullptr;
    ScatterPlot* plot_ = nullptr;
    QLabel* summary_ = nullptr;
};

}  // namespace tavrin::ui
