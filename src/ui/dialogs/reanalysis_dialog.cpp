/*
 * Lets the user re-run the analysis of one stored session and compare two of the kept runs. Both
 * kinds of work pass through start(), which allows one background job at a time and gives the
 * worker shared atomics for progress and cancel; finish_job() puts the controls back before the
 * result handler runs. records_ is the list that both run boxes index, shifted by one because
 * entry 0 stands for no run. A new selection or a reloaded list leads to show_comparison(), which
 * refills the table, charts and outcome lines together.
 */
#include "ui/dialogs/reanalysis_dialog.hpp"

#include "experiments/protocol.hpp"
#include "reanalysis/derived_records.hpp"
#include "reanalysis/redecoding.hpp"
#include "reanalysis/reextraction.hpp"
#include "storage/identifiers.hpp"
#include "storage/research_store.hpp"
#include "ui/charts/line_chart.hpp"
#include "ui/dialogs/reanalysis_comparison.hpp"
#include "ui/pages/session_records.hpp"
#include "ui/session/job.hpp"
#include "ui/widgets.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

namespace tavrin::ui {

namespace fs = std::filesystem;

namespace {

// The participant's stored personal models, by id.
QStringList participant_models(const fs::path& data_dir, const std::string& participant) {
    QStringList ids;
    // With an error_code the iterator of a folder that does not exist is simply the end iterator,
    // so a participant without models gets an empty list instead of an exception.
    std::error_code missing;
    for (const auto& entry : fs::directory_iterator(data_dir / "models" / participant, missing)) {
        const std::string name = entry.path().filename().string();
        if (entry.is_directory() && is_hex_id(name)) ids << QString::fromStdString(name);
    }
    // Directory iteration has no defined order; sorting keeps the entries in the same order each
    // time the dialog opens.
    ids.sort();
    return ids;
}

QComboBox* combo(const QString& accessible_name) {
    auto* box = new QComboBox;
    box->setAccessibleName(accessible_name);
    return box;
}

}  // namespace

ReanalysisDialog::ReanalysisDialog(ResearchStore& store, std::shared_ptr<const Vocabulary> pack, std::string session_id,
                                   QWidget* parent)
    : QDialog(parent), store_(store), pack_(std::move(pack)), session_id_(std::move(session_id)) {
    setWindowTitle("Re-analyse session");
    const Json session = store_.session(session_id_);
    // Absent keys fall back to empty objects, so a session stored without metadata or protocol
    // still opens, with "?" as its strategy in the title.
    const Json metadata = session.value("metadata", Json::object());
    const Json protocol = metadata.value("protocol", Json::object());
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(label("RE-ANALYSIS · " + session_source(session), "eyebrow"));
    layout->addWidget(label(QString::fromStdString("Session " + session_id_.substr(0, 8) + " · " +
                                                   session.value("mode", std::string()) + " · run with " +
                                                   protocol.value("strategy", std::string("?"))),
                            "title"));
    layout->addWidget(label("A re-decoding replays the stored trials in their order: the engine is told each probe and "
                            "its response and chooses none. Nothing stored with the session changes; each run is kept "
                            "as a record of its own.",
                            "subtitle", true));

    auto* extraction = new QHBoxLayout;
    reextract_button_ = button("Re-extract features from the kept video", [this] { reextract(); });
    extraction->addWidget(reextract_button_);
    reextract_status_ = label("", "subtitle", true);
    extraction->addWidget(reextract_status_, 1);
    layout->addLayout(extraction);

    auto* decoding = new QHBoxLayout;
    strategy_ = combo("Strategy");
    for (const char* name : STRATEGIES) strategy_->addItem(name);
    // The box is not editable, so setCurrentText only selects an existing entry. A stored strategy
    // that is not in STRATEGIES leaves the first entry selected.
    strategy_->setCurrentText(QString::fromStdString(protocol.value("strategy", std::string("field"))));
    model_ = combo("Personal model");
    // This entry carries no item data. redecode() tells it from a real model by the invalid
    // QVariant and then leaves model_id unset.
    model_->addItem("No personal model");
    for (const QString& id : participant_models(store_.data_dir(), session.value("participant_id", std::string()))) {
        model_->addItem("Model " + id.left(8), id);
    }
    samples_ = combo("Windows from");
    // The second argument is the key that redecode() passes to parse_window_source(), so these
    // strings must stay in step with that parser; the visible texts can change freely.
    samples_->addItem("Stored windows", "windows");
    samples_->addItem("Re-cut from stored samples", "stored");
    samples_->addItem("Re-cut from re-extracted samples", "reextracted");
    redecode_button_ = button("Re-decode", [this] { redecode(); }, true);
    for (QWidget* widget : std::initializer_list<QWidget*>{strategy_, model_, samples_, redecode_button_}) {
        decoding->addWidget(widget);
    }
    decoding->addStretch(1);
    layout->addLayout(decoding);

    auto* progress_row = new QHBoxLayout;
    progress_ = new QProgressBar;
    // A range of 0 to 1 at value 0 draws an empty bar. Qt would show a range of 0 to 0 as a busy
    // animation.
    progress_->setRange(0, 1);
    progress_->setValue(0);
    cancel_button_ = button("Cancel", [this] { cancel(); });
    cancel_button_->setEnabled(false);
    status_ = label("", "subtitle", true);
    progress_row->addWidget(progress_, 1);
    progress_row->addWidget(cancel_button_);
    layout->addLayout(progress_row);
    layout->addWidget(status_);

    auto* runs = new QHBoxLayout;
    left_ = combo("Left run");
    right_ = combo("Right run");
    runs->addWidget(label("Compare", "cardTitle"));
    runs->addWidget(left_, 1);
    runs->addWidget(label("with", "subtitle"));
    runs->addWidget(right_, 1);
    layout->addLayout(runs);
    auto* outcomes = new QHBoxLayout;
    left_outcome_ = label("", "subtitle", true);
    right_outcome_ = label("", "subtitle", true);
    outcomes->addWidget(left_outcome_, 1);
    outcomes->addWidget(right_outcome_, 1);
    layout->addLayout(outcomes);
    table_ = table({"Trial", "Probe", "Left · leader", "Left · target rank", "Right · leader", "Right · target rank"});
    table_->setAccessibleName("Runs side by side");
    layout->addWidget(table_, 2);
    auto* charts = new QHBoxLayout;
    left_chart_ = new LineChart("Rank of target · left run");
    right_chart_ = new LineChart("Rank of target · right run");
    for (LineChart* chart : {left_chart_, right_chart_}) {
        chart->setMinimumHeight(150);
        charts->addWidget(chart, 1);
    }
    layout->addLayout(charts, 1);
    // Connected only now because show_comparison() writes to the table, both charts and both
    // outcome labels, which must all exist by then.
    connect(left_, &QComboBox::currentIndexChanged, this, [this] { show_comparison(); });
    connect(right_, &QComboBox::currentIndexChanged, this, [this] { show_comparison(); });

    // The worker only writes the atomics; this timer reads them ten times a second on the dialog's
    // thread, so the work functions touch no widget.
    progress_timer_ = new QTimer(this);
    progress_timer_->setInterval(100);
    connect(progress_timer_, &QTimer::timeout, this, [this] {
        if (!done_ || !total_) return;
        // The lower bound of 1 keeps a total of 0 from turning the bar into a busy animation. With
        // a total of 300 and 75 done the bar stands at a quarter.
        progress_->setRange(0, static_cast<int>(std::max<long long>(1, total_->load())));
        progress_->setValue(static_cast<int>(done_->load()));
    });
    refresh_reextraction();
    refresh_records();
    resize_to_fit(this, QSize(1100, 760));
}

ReanalysisDialog::~ReanalysisDialog() {
    // The work may still be using the store through a raw pointer, so destruction blocks until it
    // has returned. Setting the flag first lets it stop early. start() creates cancel_ before
    // job_, so the flag exists whenever a job does.
    if (job_) {
        cancel_->store(true);
        job_->wait();
    }
}

void ReanalysisDialog::start(const QString& what, Work work, std::function<void(const Json&)> on_done) {
    // The buttons are disabled during a job, but reextract() and redecode() are public, so a
    // second request can still arrive here; it is ignored.
    if (job_) return;
    // Each run gets its own flag and counters, so a cancellation of the previous run cannot stop
    // this one. The closure holds copies of the shared pointers and reads no member of the dialog
    // from the worker thread.
    cancel_ = std::make_shared<std::atomic<bool>>(false);
    done_ = std::make_shared<std::atomic<long long>>(0);
    total_ = std::make_shared<std::atomic<long long>>(1);
    auto cancel = cancel_;
    auto done = done_;
    auto total = total_;
    job_ = new Job([work = std::move(work), cancel, done, total](const Job::Progress&) { return work(*done, *total, *cancel); },
                   this);
    // finish_job() comes first so that busy() is already false in on_done and for listeners of
    // work_finished(), which is emitted last, once the status text and the list are up to date.
    // With the dialog as context object, the handler runs on the dialog's thread.
    connect(job_, &Job::completed, this, [this, on_done = std::move(on_done)](const Json& result) {
        finish_job();
        on_done(result);
        emit work_finished();
    });
    connect(job_, &Job::failed, this, [this](const QString& message) {
        finish_job();
        status_->setText(message);
        emit work_finished();
    });
    // Only the two start buttons are locked. The combo boxes stay usable, because redecode() has
    // already copied their choices into its request.
    for (QWidget* widget : std::initializer_list<QWidget*>{reextract_button_, redecode_button_}) widget->setEnabled(false);
    cancel_button_->setEnabled(true);
    status_->setText(what);
    progress_timer_->start();
    job_->start();
}

void ReanalysisDialog::finish_job() {
    job_->wait();
    // This runs inside a handler of the job's own signal, so the job is deleted later from the
    // event loop and not while it may still be emitting.
    job_->deleteLater();
    // Must be cleared before refresh_reextraction() below, which keeps the re-extract button
    // disabled as long as job_ is set.
    job_ = nullptr;
    progress_timer_->stop();
    // The bar is filled however the job ended; the status text tells success, failure and
    // cancellation apart.
    progress_->setValue(progress_->maximum());
    cancel_button_->setEnabled(false);
    redecode_button_->setEnabled(true);
    refresh_reextraction();
}

void ReanalysisDialog::cancel() {
    if (!cancel_) return;
    // This is only a request. The job ends through its usual signals, and the handler reports a
    // cancellation only if the work returned null.
    cancel_->store(true);
    status_->setText("Cancelling…");
}

void ReanalysisDialog::reextract() {
    // The path is resolved here and copied into the closure, so the worker does not need the
    // store.
    const fs::path folder = store_.session_dir(session_id_);
    start(
        "Re-extracting features from the kept video…",
        [folder](std::atomic<long long>& done, std::atomic<long long>& total, const std::atomic<bool>& cancel) {
            const auto manifest = reextract_session(
                folder,
                [&](std::int64_t frames_done, std::int64_t frames_total) {
                    total = frames_total;
                    done = frames_done;
                },
                cancel);
            // An empty result becomes a null Json, which the handler below takes as cancelled.
            // Errors arrive separately through Job::failed.
            return manifest ? *manifest : Json(nullptr);
        },
        [this](const Json& manifest) {
            if (manifest.is_null()) {
                status_->setText("Re-extraction cancelled; nothing was kept.");
                return;
            }
            // %3 is empty unless the manifest says the video ended early. The rate has one
            // decimal, so 29.97 is shown as 30.0.
            status_->setText(QString("Re-extracted %1 frames (%2 without a face)%3 at %4 frames per second.")
                                 .arg(manifest.value("frames_read", 0))
                                 .arg(manifest.value("frames_without_face", 0))
                                 .arg(manifest.value("ended_early", false) ? QString("; the video ended before its ledger") : QString())
                                 .arg(manifest.value("frames_per_second", 0.0), 0, 'f', 1));
        });
}

void ReanalysisDialog::redecode() {
    RedecodeRequest request;
    request.session_id = session_id_;
    request.strategy = strategy_->currentText().toStdString();
    if (model_->currentData().isValid()) request.model_id = model_->currentData().toString().toStdString();
    request.source = parse_window_source(samples_->currentData().toString().toStdString()).value_or(WindowSource::stored_windows);
    // The store is captured as a raw pointer and must outlive the job, for which the destructor
    // waits; the vocabulary is kept alive by the shared pointer.
    ResearchStore* store = &store_;
    auto pack = pack_;
    start(
        "Re-decoding with " + strategy_->currentText() + "…",
        [store, pack, request](std::atomic<long long>& done, std::atomic<long long>& total, const std::atomic<bool>& cancel) {
            const auto record = redecode_session(
                *store, *pack, request,
                [&](int trials_done, int trials_total) {
                    total = trials_total;
                    done = trials_done;
                },
                &cancel);
            // Checked before saving, so a cancelled run leaves no record. Saving happens on the
            // worker, so the record is already stored when the handler calls refresh_records().
            if (!record) return Json(nullptr);
            save_redecoding(store->session_dir(request.session_id), *record);
            return *record;
        },
        [this](const Json& record) {
            if (record.is_null()) {
                status_->setText("Re-decoding cancelled; nothing was kept.");
                return;
            }
            status_->setText("Re-decoding kept: " + outcome_text(record));
            refresh_records();
            right_->setCurrentIndex(right_->count() - 1);
        });
}

void ReanalysisDialog::refresh_reextraction() {
    const auto reason = reextraction_unavailable(store_.session_dir(session_id_));
    // The button needs both a session that allows re-extraction and no job in progress. The text
    // depends on the session alone.
    reextract_button_->setEnabled(!reason && !job_);
    reextract_status_->setText(reason ? QString::fromStdString(*reason)
                                      : "The kept video can be re-extracted with today's tracker.");
}

void ReanalysisDialog::refresh_records() {
    records_ = redecodings(store_.session_dir(session_id_));
    for (QComboBox* box : {left_, right_}) {
        // clear() and the first addItem() change the current index, and each change would run
        // show_comparison() on half-filled boxes. After the loop, box entry i + 1 belongs to
        // records_[i].
        const QSignalBlocker quiet(box);
        box->clear();
        box->addItem("—");
        for (const Json& record : records_) box->addItem(redecoding_label(record));
    }
    // By default the oldest run on the left and the newest on the right.
    left_->setCurrentIndex(records_.size() > 1 ? 1 : 0);
    // With three records this selects entry 3 and the left box entry 1. With one record the left
    // box stays on "—" and the right shows the run; with none, both stay on "—".
    right_->setCurrentIndex(static_cast<int>(records_.size()));
    // Called explicitly because setCurrentIndex() emits nothing when the index stays the same, as
    // it does for both boxes when there are no records.
    show_comparison();
}

void ReanalysisDialog::show_comparison() {
    const auto chosen = [this](QComboBox* box) {
        // Entry 0 gives -1 and an empty box gives -2; both fall outside the list and yield a null
        // Json, which stands for no run in the calls below.
        const int index = box->currentIndex() - 1;
        return index >= 0 && index < static_cast<int>(records_.size()) ? records_[static_cast<std::size_t>(index)] : Json();
    };
    const Json left = chosen(left_);
    const Json right = chosen(right_);
    fill_table(table_, comparison_rows(left, right));
    left_chart_->set_values(target_ranks(left));
    right_chart_->set_values(target_ranks(right));
    left_outcome_->setText(outcome_text(left));
    right_outcome_->setText(outcome_text(right));
}

}  // namespace tavrin::ui
