#pragma once

#include "core/json.hpp"
#include "experiments/session_meta_types.hpp"

#include <QDialog>
#include <QString>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QTimer;

namespace tavrin {
class ResearchStore;
class Vocabulary;
}

namespace tavrin::ui {

class Job;
class LineChart;

// "Re-analyse…" of one stored session: re-extract its kept video with today's tracker, re-decode
// its stored trials through any engine as an observer, and set two runs side by side (a table and
// the target's rank trial by trial). The work runs on a background thread with progress and
// cancel; nothing of the stored session changes.
class ReanalysisDialog : public QDialog {
    Q_OBJECT
public:
    ReanalysisDialog(ResearchStore& store, std::shared_ptr<const Vocabulary> pack, std::string session_id,
                     QWidget* parent = nullptr);
    ~ReanalysisDialog() override;

    void reextract();
    void redecode();
    void cancel();

    QComboBox* strategy() const { return strategy_; }
    QComboBox* samples() const { return samples_; }
    QComboBox* left_run() const { return left_; }
    QComboBox* right_run() const { return right_; }
    QPushButton* reextract_button() const { return reextract_button_; }
    QLabel* reextract_status() const { return reextract_status_; }
    QLabel* status() const { return status_; }
    QTableWidget* comparison() const { return table_; }
    LineChart* right_chart() const { return right_chart_; }
    bool busy() const { return job_ != nullptr; }

signals:
    // A re-extraction or re-decoding ended (done, failed or cancelled).
    void work_finished();

private:
    using Work = std::function<Json(std::atomic<long long>& done, std::atomic<long long>& total, const std::atomic<bool>& cancel)>;
    void start(const QString& what, Work work, std::function<void(const Json&)> on_done);
    void finish_job();
    void refresh_records();
    void refresh_reextraction();
    void show_comparison();

    ResearchStore& store_;
    std::shared_ptr<const Vocabulary> pack_;
    std::string session_id_;
    std::vector<Json> records_;
    QComboBox* strategy_ = nullptr;
    QComboBox* model_ = nullptr;
    QComboBox* samples_ = nullptr;
    QComboBox* left_ = nullptr;
    QComboBox* right_ = nullptr;
    QPushButton* reextract_button_ = nullptr;
    QPushButton* redecode_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QLabel* reextract_status_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* left_outcome_ = nullptr;
    QLabel* right_outcome_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QTableWidget* table_ = nullptr;
    LineChart* left_chart_ = nullptr;
    LineChart* right_chart_ = nullptr;
    QTimer* progress_timer_ = nullptr;
    Job* job_ = nullptr;
    std::shared_ptr<std::atomic<bool>> cancel_;
    std::shared_ptr<std::atomic<long long>> done_;
    std::shared_ptr<std::atomic<long long>> total_;
};

}  // namespace tavrin::ui
