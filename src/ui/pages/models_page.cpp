/*
 * Builds the page that lists a participant's response models and runs training and validation for
 * them. Long work goes through start, which wraps it in a Job for the window and routes progress,
 * result and failure back to this page as signals. refresh_models rereads the registry and fills
 * manifests_ and the table in the same order, which lets inspect_model use a table row as an
 * index. The train button is disabled before a training job starts and is enabled again when the
 * job finishes, fails or cannot start.
 */
#include "ui/pages/models_page.hpp"

#include "config/app_config.hpp"
#include "storage/research_store.hpp"
#include "training/load_training_trials.hpp"
#include "training/offline_evaluation.hpp"
#include "training/trainer.hpp"
#include "ui/dialogs/text_dialog.hpp"
#include "ui/main_window.hpp"
#include "ui/page.hpp"
#include "ui/pages/model_list.hpp"
#include "ui/pages/model_status.hpp"
#include "ui/plain_text.hpp"
#include "ui/session/job.hpp"
#include "ui/widgets.hpp"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace tavrin::ui {

namespace fs = std::filesystem;

namespace {

// The default for training_work_; each run gets a fresh Trainer, so no trainer state carries over
// from one run to the next.
Json train_with_trainer(const std::vector<TrainingTrial>& trials, const fs::path& output_dir,
                        const ProgressCallback& progress) {
    return Trainer().train(trials, output_dir, progress);
}

// exec returns only when the dialog is closed, so callers bring the page up to date before calling
// this.
void show_json(QWidget* parent, const QString& title, const Json& value) {
    TextDialog dialog(title, indented_json(value), parent);
    dialog.exec();
}

}  // namespace

// The list is not filled here; that waits for the participant or page signals connected at the
// end, by which time the widgets that refresh_models uses have been created.
ModelsPage::ModelsPage(MainWindow& window, QWidget* parent)
    : QWidget(parent), window_(window), training_work_(train_with_trainer) {
    QVBoxLayout* layout = page_layout(this, "Models & training",
                                      "Fit response models on camera calibration data. Model selection, probability "
                                      "calibration and final testing use separate sessions.");
    summary_ = label("No participant selected", "cardTitle");
    layout->addWidget(summary_);
    table_ = table({"Model", "Created", "Recognition", "Semantic", "Letter", "Active"});
    table_->setMinimumHeight(220);
    table_->setAccessibleName("Personal response models");
    layout->addWidget(table_);

    auto* buttons = new QHBoxLayout;
    train_button_ = button("Train participant model", [this] { train_model(); });
    train_button_->setObjectName("trainModel");
    buttons->addWidget(train_button_);
    QPushButton* inspect = button("Inspect validation metrics", [this] { inspect_model(); });
    inspect->setEnabled(false);
    buttons->addWidget(inspect);
    // Inspecting needs a chosen model.
    connect(table_, &QTableWidget::itemSelectionChanged, inspect,
            [this, inspect] { inspect->setEnabled(!table_->selectedRanges().isEmpty()); });
    buttons->addStretch(1);
    layout->addLayout(buttons);
    layout->addWidget(button("Run grouped validation & feature ablations", [this] { validate_models(); }), 0,
                      Qt::AlignLeft);
    progress_ = label("Ready", "subtitle", true);
    layout->addWidget(progress_);
    layout->addWidget(label("Baselines: logistic regression, shrinkage LDA, random forest and a small MLP. A compact "
                            "temporal convolution feature model is compared on held-out sessions. Insufficient data "
                            "produces a visible result instead of a successful-looking model.",
                            "subtitle", true));
    layout->addStretch(1);

    // The selector's text is ignored: the list always reads the current selection.
    connect(window_.participant_box(), &QComboBox::currentTextChanged, this, [this] { refresh_models(); });
    // The stack signals a change to any page; testing the index avoids reading the registry while
    // another page is being opened.
    connect(window_.stack(), &QStackedWidget::currentChanged, this, [this](int index) {
        if (index == MainWindow::Models) refresh_models();
    });
}

// Without a participant nothing is read from disk: the table is emptied and the summary reports no
// participant and 0 versions.
void ModelsPage::refresh_models() {
    const auto participant = window_.selected_participant();
    const fs::path& data_dir = window_.config().data_dir;
    const auto active = participant ? active_model(data_dir, *participant) : std::nullopt;
    // Replaced together with the table below. Sorting or filtering one without the other would
    // make inspect_model show the wrong manifest.
    manifests_ = participant ? model_manifests(data_dir, *participant) : std::vector<Json>{};
    summary_->setText(model_summary(participant, manifests_.size(), active.has_value()));
    std::vector<std::vector<Json>> rows;
    for (const Json& manifest : manifests_) {
        std::vector<Json> row;
        for (const QString& cell : model_row(manifest, active)) row.emplace_back(cell.toStdString());
        rows.push_back(std::move(row));
    }
    fill_table(table_, rows);
}

// Returns the window's answer, so a caller that changed the page beforehand can undo that when the
// job did not start.
bool ModelsPage::start(std::function<Json(const std::function<void(const QString&)>&)> work,
                       std::function<void(const Json&)> done) {
    auto* job = new Job(std::move(work), nullptr);
    // The signals are connected before start_job so that early progress or a quick failure is not
    // lost. Passing `this` as context makes the handlers run in the page's thread and drops the
    // connections if the page is destroyed.
    connect(job, &Job::progress, this, [this](const QString& text) { progress_->setText(text); });
    connect(job, &Job::completed, this, [done = std::move(done)](const Json& result) { done(result); });
    connect(job, &Job::failed, this, [this](const QString& message) { job_failed(message); });
    return window_.start_job(job);
}

// A missing participant gets an alert and a move to the participants page, while a running job
// makes the call return without a message.
void ModelsPage::train_model() {
    const auto participant = window_.selected_participant();
    if (!participant) {
        window_.alert("Create a pseudonymous participant first.");
        window_.navigate(MainWindow::Participants);
        return;
    }
    if (window_.job_running()) return;
    // Disabled only after the checks above, since their early returns would leave nothing to
    // enable it again.
    train_button_->setEnabled(false);
    const fs::path registry = window_.config().data_dir / "models" / *participant;
    ResearchStore& store = window_.store();
    // The participant, registry path and training work are copied into the job, so a new selection
    // or a call to set_training_work does not alter a run in progress. The store is held by
    // reference and must outlive the job.
    const bool started = start(
        [&store, participant = *participant, registry, work = training_work_](const Job::Progress& progress) {
            const auto trials = load_training_trials(store, participant);
            // Adapts the job's QString progress to the std::string callback of the training work.
            // It refers to `progress` by reference, so the work must not keep the callback after
            // returning.
            return work(trials, registry, [&progress](const std::string& text) {
                progress(QString::fromStdString(text));
            });
        },
        [this](const Json& result) { training_done(result); });
    // With no job started neither training_done nor job_failed will follow, so the button is
    // restored here.
    if (!started) train_button_->setEnabled(true);
}

// The button, progress line and list are updated and the signal is sent before the dialog opens,
// because the dialog holds this method until it is closed.
void ModelsPage::training_done(const Json& result) {
    train_button_->setEnabled(true);
    // The first key present wins: a result with both "reason" and "status" shows the reason.
    // "status" is chosen without a test, which is why the next statement checks again and shows
    // empty text if it is absent too.
    const char* shown = result.contains("reason") ? "reason" : result.contains("promotion_reason") ? "promotion_reason"
                                                                                                  : "status";
    progress_->setText(result.contains(shown) ? plain_qtext(result[shown]) : QString());
    refresh_models();
    emit training_finished(result);
    show_json(this, "Training result", result);
}

// Returns without a message when there is no participant or a job is running, and leaves the train
// button enabled while it works.
void ModelsPage::validate_models() {
    const auto participant = window_.selected_participant();
    if (!participant || window_.job_running()) return;
    ResearchStore& store = window_.store();
    start(
        [&store, participant = *participant](const Job::Progress& progress) {
            // The trials are loaded once, so the three schemes and the ablations are all computed
            // from the same data.
            const auto trials = load_training_trials(store, participant);
            Json result = Json::object();
            for (const char* scheme : {"trial", "session", "loso"}) {
                progress(QString("Evaluating %1 partitions").arg(scheme));
                // Each scheme's name is also its key in the result, next to "ablations".
                result[scheme] = evaluate_trials(trials, scheme);
            }
            progress("Retraining feature ablations");
            result["ablations"] = run_feature_ablations(trials);
            return result;
        },
        [this](const Json& result) {
            // The last progress step named work that has now ended.
            progress_->setText("Grouped validation finished");
            show_json(this, "Grouped validation and exploratory ablations", result);
        });
}

// Shared by training and validation. Enabling the button matters after a failed training;
// validation does not disable it.
void ModelsPage::job_failed(const QString& message) {
    train_button_->setEnabled(true);
    progress_->setText(message);
    window_.alert(message);
}

void ModelsPage::inspect_model() {
    const int row = table_->currentRow();
    // currentRow is -1 when the table has no current cell; the upper bound keeps the index inside
    // manifests_.
    if (row < 0 || row >= static_cast<int>(manifests_.size())) return;
    show_json(this, "Model validation and provenance", manifests_[static_cast<std::size_t>(row)]);
}

}  // namespace tavrin::ui
