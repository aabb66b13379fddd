#pragma once

#include "core/json.hpp"
// Declares tavrin::Json as a meta-type before this header's signals use it (moc sources are
// compiled together, in folder order).
#include "experiments/session_meta_types.hpp"
#include "training/channel_training.hpp"
#include "training/training_trial.hpp"

#include <QString>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;

namespace tavrin::ui {

class MainWindow;

// Page 5: the selected participant's personal response models, their training and the grouped
// validation, both on the window's one background job.
class ModelsPage : public QWidget {
    Q_OBJECT
public:
    // Trains a model from the trials into the participant's registry folder.
    using TrainingWork = std::function<Json(const std::vector<TrainingTrial>&, const std::filesystem::path&,
                                            const ProgressCallback&)>;

    explicit ModelsPage(MainWindow& window, QWidget* parent = nullptr);

    void refresh_models();
    void train_model();
    void validate_models();
    void inspect_model();

    // The trainer behind the train button; the real `Trainer` unless replaced.
    void set_training_work(TrainingWork work) { training_work_ = std::move(work); }

    QLabel* summary() const { return summary_; }
    QTableWidget* model_table() const { return table_; }
    QPushButton* train_button() const { return train_button_; }
    QLabel* training_progress() const { return progress_; }
    const std::vector<Json>& manifests() const { return manifests_; }

signals:
    // After a finished training has refreshed the list and before its result dialog opens.
    void training_finished(tavrin::Json result);

private:
    void training_done(const Json& result);
    void job_failed(const QString& message);
    // Starts `work` as the window's background job with the page's progress and failure
    // handling; false when another job runs.
    bool start(std::function<Json(const std::function<void(const QString&)>&)> work,
               std::function<void(const Json&)> done);

    MainWindow& window_;
    TrainingWork training_work_;
    QLabel* summary_;
    QTableWidget* table_;
    QPushButton* train_button_;
    QLabel* progress_;
    std::vector<Json> manifests_;
};

}  // namespace tavrin::ui
