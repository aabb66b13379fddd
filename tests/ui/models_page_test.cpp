// The models page: the model list read from the registry, training with the real trainer from
// the button, and the window staying responsive while a job runs.
#include "config/log.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/random.hpp"
#include "models/response_artifact.hpp"
#include "training/trainer.hpp"
#include "ui/pages/model_list.hpp"
#include "ui/pages/models_page.hpp"
#include "ui_support.hpp"

#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QStackedWidget>
#include <QThread>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <fstream>
#include <set>

using namespace tavrin;
using namespace tavrin::test;
using namespace tavrin::ui;

namespace fs = std::filesystem;

namespace {

// With these sizes a session holds 32 windows of 16 samples by 3 channels. Trials 0, 4, ... 28 are
// the targets, so 8 windows are labelled 1 and 24 are labelled 0.
constexpr int kTrials = 32;
constexpr int kSamples = 16;
constexpr int kChannels = 3;

// A completed calibration session whose every fourth trial carries a clear response.
void add_calibration_session(ResearchStore& store, const std::string& participant, Random& rng) {
    const Json metadata = {{"embedding_version", "emb-1"}, {"feature_version", "1.0.0"}, {"protocol", {{"version", "3"}}}};
    const std::string id = store.create_session(participant, "calibration", false, metadata);
    for (int trial = 0; trial < kTrials; ++trial) {
        const bool target = trial % 4 == 0;
        ResponseWindow window;
        window.series.resize(kSamples, kChannels);
        for (int r = 0; r < kSamples; ++r) {
            // The times run evenly from -0.5 to 1.5: r = 0 gives -0.5 and r = 15 gives -0.5 + 2.0
            // * 15 / 15 = 1.5. Dividing by kSamples - 1 is what puts the last sample exactly on
            // the end.
            window.times.push_back(-0.5 + 2.0 * r / (kSamples - 1));
            for (int c = 0; c < kChannels; ++c) {
                // In target trials samples 7 to 15 are raised by 2.0, starting at about 0.43 on
                // the time axis, over noise scaled by 0.3. Nine raised samples of 16 lift a
                // target's channel mean by 2.0 * 9 / 16 = 1.125, which gives the trainer something
                // to learn.
                window.series(r, c) = static_cast<float>(rng.normal() * 0.3 + (target && r > 6 ? 2.0 : 0.0));
            }
        }
        // The column means, one for each channel, are evaluated into a real vector first, because
        // the copy on the next line needs contiguous memory behind data().
        const Eigen::VectorXf means = window.series.colwise().mean();
        window.vector.assign(means.data(), means.data() + means.size());
        window.baseline.assign(kChannels, 0.0f);
        window.quality = 0.9;
        window.valid = true;
        store.save_window(id, trial, window, Json{{"label", target ? 1 : 0}, {"probe_kind", "word"}});
    }
    // The commit comes after the last window is saved, and its result carries a null prediction.
    store.commit(id, Json{{"prediction", nullptr}});
}

// Stores the participant and the sessions first and opens the models page on them afterwards, so
// the page finds the data already there. The page pointer is borrowed from the window inside the
// fixture and must not be used after the fixture is gone.
struct ModelsFixture {
    explicit ModelsFixture(int sessions) {
        participant = fixture.store().create_participant();
        // The fixed seed gives the same noise on each run; one generator is passed through all
        // sessions, so their windows differ from one another.
        Random rng(17);
        for (int i = 0; i < sessions; ++i) add_calibration_session(fixture.store(), participant, rng);
        MainWindow& window = fixture.window();
        // The participant was written straight to the store, so the window's list is refreshed
        // before the participant is selected.
        window.refresh_participants();
        window.select_participant(participant);
        window.navigate(MainWindow::Models);
        page = window.models_page();
    }
    // The participant's model folder, where the tests look for the active-model file and for the
    // folders named after a model id.
    fs::path registry() const { return fixture.data_dir() / "models" / participant; }

    WindowFixture fixture;
    std::string participant;
    ModelsPage* page = nullptr;
    // Set once the window has shown a progress text of a running job.
    std::atomic<bool> progress_shown{false};
};

// Presses the train button (twice when asked), answers the result dialog or alert, and returns
// every progress text seen while the job ran plus the dialog's title.
struct TrainingRun {
    std::vector<QString> progress;
    QString modal_title;
    QString modal_text;
};

// Runs one training from click to closed dialog. The dialog must have a window title: an empty one
// is taken for a dialog that has not come yet, and the loop would go on.
TrainingRun press_train(ModelsFixture& models, int presses = 1) {
    TrainingRun run;
    // The handler is registered before the click, so it is in place whenever the dialog opens. It
    // writes to the local run by reference, which is valid because the loop below does not end
    // before the title has been filled in.
    on_next_modal(
        [&run](QWidget* modal) {
            run.modal_title = modal->windowTitle();
            if (auto* box = qobject_cast<QMessageBox*>(modal)) run.modal_text = box->text();
            modal->close();
        },
        600000);
    for (int i = 0; i < presses; ++i) QTest::mouseClick(models.page->train_button(), Qt::LeftButton);
    MainWindow& window = models.fixture.window();
    // Both conditions are needed: the job can be over before its dialog has been answered, and the
    // caller reads the page only after both have happened.
    while (window.job_running() || run.modal_title.isEmpty()) {
        const QString text = models.page->training_progress()->text();
        const bool running = window.job_running();
        // A text is recorded when it differs from the one before it, so repeated polls of "A",
        // "A", "B" leave two entries.
        if (running && (run.progress.empty() || run.progress.back() != text)) {
            run.progress.push_back(text);
            // Tells the worker of the first test that the window has shown progress. The flag is
            // written here on the GUI thread and read by the training job, hence the atomic.
            if (text != "Ready") models.progress_shown = true;
        }
        // Polling alone would block the event loop. These turns let progress texts, the end of the
        // job and the dialog reach the window.
        process_events_for(5);
    }
    return run;
}

}  // namespace

TEST(ModelsPageTest, TrainsWithTheRealTrainerOnceAndRefusesADamagedActiveModel) {
    ModelsFixture models(4);
    models.fixture.window().show();
    EXPECT_EQ(models.page->summary()->text().toStdString(),
              models.participant + " · 0 model versions · No active validated model");

    // The count is raised inside the job and read by the test on the GUI thread, so it is atomic.
    std::atomic<int> runs{0};
    models.page->set_training_work([&runs, &models](const std::vector<TrainingTrial>& trials, const fs::path& output,
                                                    const ProgressCallback& progress) {
        ++runs;
        // On a loaded machine the whole training can pass before the window paints once; the first
        // progress report waits until the window has shown it.
        bool waited = false;
        return Trainer().train(trials, output, [&](const std::string& text) {
            progress(text);
            // The wait ends after 6000 naps of 5 ms, about 30 seconds, so a window that shows no
            // progress fails an expectation below instead of hanging the test.
            for (int i = 0; !waited && !models.progress_shown && i < 6000; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // Later reports pass straight through, since one wait is enough to prove the point.
            waited = true;
        });
    });
    // The spy is connected before the first press, so a second job's signal would be counted too.
    QSignalSpy finished(models.page, &ModelsPage::training_finished);
    // A double press: the button is disabled at once and the running job refuses a second.
    const TrainingRun run = press_train(models, 2);
    ASSERT_EQ(finished.count(), 1);
    // The signal's first argument is the training result. Dumping it on failure shows the
    // trainer's own reason.
    const Json result = finished.at(0).at(0).value<Json>();
    ASSERT_EQ(result["status"], "complete") << result.dump(2);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(run.modal_title, "Training result");
    EXPECT_TRUE(std::any_of(run.progress.begin(), run.progress.end(), [](const QString& text) {
        return text != "Ready";
    })) << "the trainer's progress shown while the job runs";
    EXPECT_TRUE(models.page->train_button()->isEnabled());
    ASSERT_EQ(models.page->model_table()->rowCount(), 1);
    const Json& manifest = models.page->manifests().front();
    // The table shows the first 10 characters of the model id, while the folder in the registry
    // carries the whole id.
    EXPECT_EQ(models.page->model_table()->item(0, 0)->text().toStdString(),
              manifest["model_id"].get<std::string>().substr(0, 10));
    EXPECT_EQ(models.page->training_progress()->text().toStdString(), result["promotion_reason"].get<std::string>());
    // The text of the active file is kept so that the failed training below can be shown to leave
    // it unchanged.
    const std::string active_text = read_file(models.registry() / ACTIVE_FILE);
    EXPECT_EQ(models.page->model_table()->item(0, 5)->text(), "Yes");
    EXPECT_EQ(models.page->summary()->text().toStdString(),
              models.participant + " · 1 model versions · Experimental model available");

    // Damage the active model: training fails before writing anything new.
    const fs::path model_file = models.registry() / manifest["model_id"].get<std::string>() / MODEL_FILE;
    std::string bytes = read_file(model_file);
    // XOR with a value other than zero is sure to change the byte, and the length stays as it was,
    // so the damage lies in the content and not in the file size.
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x5a);
    // The temporary stream closes at the end of this statement, so the damaged bytes are on disk
    // before training starts.
    std::ofstream(model_file, std::ios::binary | std::ios::trunc) << bytes;
    // The same wrapped trainer runs again. progress_shown is still true from the first run, so the
    // job does not wait for the window this time.
    const TrainingRun damaged = press_train(models);
    EXPECT_EQ(damaged.modal_text, "Response model integrity check failed.");
    EXPECT_EQ(models.page->training_progress()->text(), "Response model integrity check failed.");
    EXPECT_EQ(read_file(models.registry() / ACTIVE_FILE), active_text);
    EXPECT_EQ(models.page->model_table()->rowCount(), 1);
    EXPECT_TRUE(models.page->train_button()->isEnabled());
}

// No training work is set here, so the page's own training runs. Too few sessions is an ordinary
// result with its own dialog title, not an error alert, and it leaves neither a table row nor an
// active file.
TEST(ModelsPageTest, FewerThanFourSessionsShowTheInsufficientReasonAndAddNoRow) {
    ModelsFixture models(3);
    const TrainingRun run = press_train(models);
    EXPECT_EQ(run.modal_title, "Training result");
    EXPECT_FALSE(models.page->training_progress()->text().isEmpty());
    EXPECT_NE(models.page->training_progress()->text(), "insufficient") << "the reason, not the bare status";
    EXPECT_EQ(models.page->model_table()->rowCount(), 0);
    EXPECT_FALSE(fs::exists(models.registry() / ACTIVE_FILE));
}

// The job waits for a flag that a timer on the GUI thread sets. If training blocked that thread,
// the timer could not fire and the job would end in the error instead of the reason expected
// below.
TEST(ModelsPageTest, AJobEndsOnlyBecauseTheEventLoopKeepsRunning) {
    // No sessions are needed, because the replaced work ignores the trials it is given.
    ModelsFixture models(0);
    std::atomic<bool> released{false};
    // The timer lives on the GUI thread: it fires only while the window is not frozen.
    QTimer::singleShot(300, [&released] { released = true; });
    models.page->set_training_work([&released](const std::vector<TrainingTrial>&, const fs::path&,
                                               const ProgressCallback& progress) {
        progress("Waiting for the interface");
        // At most 3000 naps of 10 ms, about 30 seconds, against a timer set for 300 ms; after that
        // the job throws, so a frozen window gives a failure and not an endless test.
        for (int i = 0; i < 3000 && !released; ++i) QThread::msleep(10);
        if (!released) throw Error("The interface did not run while the job worked");
        return Json{{"status", "insufficient"}, {"reason", "released by the interface"}};
    });
    const TrainingRun run = press_train(models);
    EXPECT_EQ(run.modal_title, "Training result");
    EXPECT_EQ(models.page->training_progress()->text(), "released by the interface");
}

TEST(ModelsPageTest, WithoutAParticipantTrainingAsksForOne) {
    WindowFixture fixture;
    MainWindow& window = fixture.window();
    window.navigate(MainWindow::Models);
    EXPECT_EQ(window.models_page()->summary()->text(), "No participant · 0 model versions · No active validated model");
    // The message is shared with the handler, which is registered before the call that raises the
    // alert.
    auto seen = std::make_shared<SeenMessage>();
    expect_message(seen);
    window.models_page()->train_model();
    EXPECT_EQ(seen->text, "Create a pseudonymous participant first.");
    // Besides the alert, the window moves to the page where a participant can be created.
    EXPECT_EQ(window.stack()->currentIndex(), MainWindow::Participants);
    EXPECT_FALSE(window.job_running());
}

TEST(ModelListTest, SkipsAndLogsCorruptManifestsAndShowsWhatEachCellCanRead) {
    TempDir dir;
    // Logging goes to the temporary folder, so the last part of the test can read the log file
    // back.
    const auto sink = configure_logging(dir.path());
    const fs::path registry = dir / "models/P001";
    const auto put = [&](const std::string& id, const std::string& text) {
        fs::create_directories(registry / id);
        std::ofstream(registry / id / MANIFEST_FILE) << text;
    };
    const std::string a(32, 'a'), b(32, 'b'), c(32, 'c');
    // One manifest covers three kinds of cell: a numeric AUC is shown as 0.71234 -> "AUC 0.712"
    // even though a status is present, a missing AUC falls back to the status, and an AUC that is
    // text with no status gives "Unavailable".
    put(c, R"({"model_id": ")" + c + R"(", "created": "2026-01-02T10:00:00+00:00", "metrics": {
        "recognition": {"held_out": {"roc_auc": 0.71234}, "status": "eligible_experimental"},
        "semantic": {"status": "weak_signal"},
        "letter": {"held_out": {"roc_auc": "high"}}}})");
    // Valid JSON with wrong types in its fields. The manifest stays in the list, and its cells
    // read "Unavailable" instead of throwing.
    put(a, R"({"model_id": 7, "created": ["x"], "metrics": {"recognition": "good"}})");
    // The text breaks off inside a string, so it does not parse; this is the manifest that is
    // skipped and logged, leaving two of three.
    put(b, R"({"model_id": "truncated)");
    std::ofstream(registry / ACTIVE_FILE) << R"({"model_id": ")" + c + R"("})";

    const std::vector<Json> manifests = model_manifests(dir.path(), "P001");
    ASSERT_EQ(manifests.size(), 2u);
    const auto active = std::optional<fs::path>(registry / c);
    // Folder a comes first although c was written first, so the list does not follow the order of
    // writing.
    EXPECT_EQ(model_row(manifests[0], active),
              QStringList({"Unavailable", "Unavailable", "Unavailable", "Unavailable", "Unavailable", "No"}));
    EXPECT_EQ(model_row(manifests[1], active),
              QStringList({"cccccccccc", "2026-01-02", "AUC 0.712", "weak_signal", "Unavailable", "Yes"}));
    // The same manifest read without an active model gives "No", so the last cell depends on the
    // path passed in and not on the manifest.
    EXPECT_EQ(model_row(manifests[1], std::nullopt).back(), "No");
    EXPECT_NE(read_file(dir / "logs/application.jsonl").find("Corrupt model manifest"), std::string::npos);
    // A participant without a registry folder gives an empty list, not an error.
    EXPECT_TRUE(model_manifests(dir.path(), "P404").empty());
}
