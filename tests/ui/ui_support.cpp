/*
 * Gives the interface tests their shared ground: one QApplication, windows on a chosen data
 * directory, handlers for modal dialogs, layout checks and a camera fed from a video file. Dialog
 * handlers are timers that poll for an active modal window, so they must be armed before the
 * action that opens the dialog. A counter raised at each test start retires handlers left over
 * from an earlier test, and a watchdog closes dialogs that stay unanswered. The camera helpers
 * build on this: consent is armed, the camera is switched on, and a session is then started
 * through the page's own controls.
 */
#include "ui_support.hpp"

#include "camera/device_list.hpp"
#include "camera/video_file_camera.hpp"
#include "experiments/stimulus_presenter.hpp"
#include "support/presenter_autopilot.hpp"
#include "ui/charts/live_signal.hpp"
#include "ui/dialogs/consent_dialog.hpp"
#include "ui/pages/camera_controller.hpp"
#include "ui/pages/camera_page.hpp"
#include "ui/pages/experiments_page.hpp"
#include "ui/session/session_controller.hpp"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

namespace tavrin::test {

namespace {

// Counts started tests, so a modal handler left waiting by one test never acts in the next.
int test_serial = 0;

// Appended to the listeners of the test framework, which then own it. Raising the counter is what
// makes older handlers from on_next_modal give up.
class TestSerial : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { ++test_serial; }
};

// One application object for the whole test program, created on the main thread before any test.
class QtEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // QApplication keeps a reference to argc and uses argv for as long as it lives, so these
        // are static and not locals of SetUp.
        static int argc = 1;
        static char name[] = "test_ui";
        static char* argv[] = {name, nullptr};
        // If an application object already exists, app_ stays empty and TearDown leaves that
        // object alone.
        if (!QApplication::instance()) app_ = std::make_unique<QApplication>(argc, argv);
        ::testing::UnitTest::GetInstance()->listeners().Append(new TestSerial);
        // A modal dialog nobody answers would hang the test program: fail and close it instead.
        watchdog_ = std::make_unique<QTimer>();
        // Runs inside a dialog's own event loop too, which is why it can end one that blocks a
        // test. The clock restarts whenever the active modal window changes, so each dialog gets
        // its own ten seconds.
        QObject::connect(watchdog_.get(), &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal != seen_) {
                seen_ = modal;
                open_since_.start();
            } else if (modal && open_since_.elapsed() > 10000) {
                ADD_FAILURE() << "unanswered modal dialog: " << modal->windowTitle().toStdString();
                modal->close();
            }
        });
        watchdog_->start(200);
    }
    void TearDown() override {
        // The timer goes first, while the application it depends on still exists.
        watchdog_.reset();
        app_.reset();
    }

private:
    std::unique_ptr<QApplication> app_;
    std::unique_ptr<QTimer> watchdog_;
    // Compared with the current window but not dereferenced, since the widget may be gone by the
    // next tick.
    QWidget* seen_ = nullptr;
    QElapsedTimer open_since_;
};

// Registered while globals are initialised, before the tests run. The framework takes ownership,
// so the object is not deleted here.
[[maybe_unused]] const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

std::shared_ptr<const Vocabulary> shipped_vocabulary() {
    // Loaded at the first call and then shared, so the windows built by these fixtures use one
    // vocabulary object.
    static const std::shared_ptr<const Vocabulary> vocabulary = Vocabulary::load();
    return vocabulary;
}

// The data directory is derived from temp_, and members are initialised in the order of their
// declaration, so temp_ has to be declared before data_dir_.
WindowFixture::WindowFixture() : temp_(std::in_place), data_dir_(temp_->path() / "data") {
    config_ = std::make_unique<AppConfig>(data_dir_);
    store_ = std::make_unique<ResearchStore>(data_dir_);
}

// Leaves temp_ empty and works in the caller's directory, so two fixtures in turn can play a
// program and its restart.
WindowFixture::WindowFixture(const std::filesystem::path& data_dir, Welcome welcome)
    : data_dir_(data_dir), welcome_(welcome) {
    config_ = std::make_unique<AppConfig>(data_dir_);
    store_ = std::make_unique<ResearchStore>(data_dir_);
}

ui::MainWindow& WindowFixture::window() {
    // The window is built at the first call, which leaves a test time to prepare the store, the
    // settings or the camera options. Later calls return the same window, and the onboarded flag
    // is set before its constructor runs.
    if (!window_) {
        if (welcome_ == Welcome::Suppressed) config_->settings["onboarded"] = true;
        window_ = std::make_unique<ui::MainWindow>(*config_, *store_, shipped_vocabulary(), camera_options_);
    }
    return *window_;
}

// Returns at once; the action runs later from the event loop, at most once. Running out of time is
// not reported here, so callers must check what the action should have recorded.
void on_next_modal(std::function<void(QWidget*)> action, int timeout_ms) {
    auto* timer = new QTimer;
    auto deadline = std::make_shared<QDeadlineTimer>(timeout_ms);
    // Remembers which test armed the handler, for comparison at each tick.
    const int serial = test_serial;
    QObject::connect(timer, &QTimer::timeout, [timer, deadline, serial, action = std::move(action)] {
        QWidget* modal = QApplication::activeModalWidget();
        // A dialog of a later test is treated as no dialog at all. The next line then does not
        // return early, and the timer is removed without acting.
        if (serial != test_serial) modal = nullptr;
        if (!modal && !deadline->hasExpired() && serial == test_serial) return;
        // Stopped before the action, because the action may process events and a further tick
        // would then handle a second dialog. The timer is deleted later as its own signal is still
        // being delivered.
        timer->stop();
        timer->deleteLater();
        if (modal) action(modal);
    });
    timer->start(10);
}

// The handler shares ownership of the record, so it can still be filled when the caller has let go
// of it.
void expect_message(std::shared_ptr<SeenMessage> seen) {
    on_next_modal([seen](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        // An unexpected dialog is noted in the title and closed, so the test fails on its
        // comparison and does not hang.
        if (!box) {
            seen->title = "(not a message box: " + modal->windowTitle() + ")";
            modal->close();
            return;
        }
        seen->title = box->windowTitle();
        seen->text = box->text();
        seen->format = box->textFormat();
        // Texts were read above because this click ends the box. A question is therefore answered
        // with its default button, and a box without one is closed.
        if (box->defaultButton()) {
            box->defaultButton()->click();
        } else {
            box->close();
        }
    });
}

std::vector<QWidget*> tab_chain(QWidget* root) {
    std::vector<QWidget*> chain;
    // The focus chain is a ring, so the walk ends when it comes back to root. It can also pass
    // widgets outside root, which the next check drops.
    for (QWidget* widget = root->nextInFocusChain(); widget && widget != root; widget = widget->nextInFocusChain()) {
        if (!root->isAncestorOf(widget) || !widget->isVisibleTo(root) || !widget->isEnabled()) continue;
        // An editor inside a spin box or combo box hands its focus to the control around it.
        if (widget->focusProxy()) continue;
        // Strong and wheel focus include the tab bit, so testing the bit accepts them as well.
        if (!(widget->focusPolicy() & Qt::TabFocus)) continue;
        chain.push_back(widget);
    }
    return chain;
}

namespace {

// Where a widget sits for reading order next to another: inside the deepest scroll area holding
// both, in its content's coordinates; a widget inside a further scroll area is read where that
// area sits, since all of its content comes before what follows the area.
std::pair<QRect, QRect> reading_rects(QWidget* root, QWidget* first, QWidget* second) {
    QWidget* frame = root;
    // Climbs from the first widget, so the first scroll area that also holds the second one is the
    // deepest they share. Without such an area, root stays the frame.
    for (QWidget* up = first->parentWidget(); up && up != root; up = up->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(up);
        if (area && area->widget() && area->widget()->isAncestorOf(second)) {
            frame = area->widget();
            break;
        }
    }
    const auto place = [frame](QWidget* widget) {
        QWidget* shown = widget;
        for (QWidget* up = widget->parentWidget(); up && up != frame; up = up->parentWidget()) {
            // Overwritten on the way up, so the outermost scroll area below the frame wins and its
            // rectangle stands for all it contains.
            if (qobject_cast<QScrollArea*>(up)) shown = up;
        }
        return QRect(shown->mapTo(frame, QPoint(0, 0)), shown->size());
    };
    return {place(first), place(second)};
}

}  // namespace

// Returns one line per problem and an empty string when there is none, which lets a test compare
// with "" and show the list on failure.
std::string reading_order_problems(QWidget* root) {
    std::string problems;
    const auto describe = [](QWidget* widget) {
        const QString name = QAccessible::queryAccessibleInterface(widget)->text(QAccessible::Name);
        return std::string(widget->metaObject()->className()) + " '" + name.toStdString() + "'";
    };
    const std::vector<QWidget*> chain = tab_chain(root);
    for (std::size_t i = 0; i < chain.size(); ++i) {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(chain[i]);
        if (!accessible || accessible->text(QAccessible::Name).trimmed().isEmpty()) {
            problems += "no accessible name: " + describe(chain[i]) + "\n";
        }
        if (i == 0) continue;
        const auto [before, after] = reading_rects(root, chain[i - 1], chain[i]);
        // The next widget may start at the centre of the previous one or lower. With the previous
        // at top 100 and height 40, the centre is 119, so a top of 119 passes and 118 does not.
        const bool later_row = after.top() >= before.center().y();
        const bool same_row =
            std::abs(after.center().y() - before.center().y()) < std::max(before.height(), after.height()) / 2 &&
            after.left() >= before.right() - 2;
        // A layout in columns reads down one column, then the next one to the right.
        const bool next_column = after.left() >= before.right() - 2;
        // Reported when the next widget starts above the centre of the previous one and is not to
        // its right, as when focus jumps back up or to the left.
        if (!later_row && !same_row && !next_column) {
            problems += "out of reading order: " + describe(chain[i - 1]) + " then " + describe(chain[i]) + "\n";
        }
    }
    return problems;
}

std::string clipped_widgets(QWidget* root) {
    std::string problems;
    const auto report = [&](QWidget* widget, const QString& text, QSize needed) {
        problems += std::string(widget->metaObject()->className()) + " '" + text.left(60).toStdString() + "' needs " +
                    std::to_string(needed.width()) + "x" + std::to_string(needed.height()) + ", has " +
                    std::to_string(widget->width()) + "x" + std::to_string(widget->height()) + "\n";
    };
    for (QLabel* label : root->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(root) || label->text().isEmpty()) continue;
        const QSize hint = label->sizeHint();
        // A wrapping label is judged by the height it needs at its present width, since its hinted
        // width is just a preference. Other labels must fit their hint in both directions.
        const bool fits = label->wordWrap() ? label->heightForWidth(label->width()) <= label->height()
                                            : hint.width() <= label->width() && hint.height() <= label->height();
        // The hint is what gets printed, even for a wrapping label that was judged by
        // heightForWidth.
        if (!fits) report(label, label->text(), hint);
    }
    for (QPushButton* button : root->findChildren<QPushButton*>()) {
        if (!button->isVisibleTo(root)) continue;
        const QSize hint = button->sizeHint();
        if (hint.width() > button->width() || hint.height() > button->height()) report(button, button->text(), hint);
    }
    return problems;
}

// Both sleep between rounds of events: a spinning wait takes a core from the camera and worker
// threads under test.
void process_events_for(int ms) { QTest::qWait(ms); }

// Gives true as soon as the condition holds and false once ms have passed without it, so the
// result tells success from a timeout.
bool wait_until(const std::function<bool()>& done, int ms) { return QTest::qWaitFor(done, ms); }

std::optional<Json> numpy_view(const std::filesystem::path& file) {
    // Without Python or numpy the result is empty, which lets a caller tell a missing tool from
    // wrong file contents.
    if (std::system("/usr/bin/python3 -c 'import numpy' >/dev/null 2>&1") != 0) return std::nullopt;
    // Maps each array name to its type, shape and, for one dimension, its first two values. A
    // little-endian int64 array 5, 6, 7 gives ["<i8", [3], [5, 6]]. The script must not contain a
    // single quote, because the shell command wraps it in them.
    const std::string script =
        "import json, sys, numpy as np\n"
        "a = np.load(sys.argv[1])\n"
        "print(json.dumps({k: [a[k].dtype.str, list(a[k].shape), a[k][:2].tolist() if a[k].ndim == 1 else None] "
        "for k in a.files}))";
    const std::string command = "/usr/bin/python3 -c '" + script + "' '" + file.string() + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) output.append(buffer, n);
    return Json::parse(output);
}

// Replaces both the device list and the opener, so no real camera is involved. The clip is
// registered under 0, the number the one listed device starts with.
CameraServiceOptions fixture_camera(const std::filesystem::path& clip) {
    CameraServiceOptions options;
    options.devices = std::make_shared<StaticDeviceList>(
        std::vector<DeviceRecord>{{0, "Fixture camera", "fixture-0", "AUTO", {}}});
    options.opener = std::make_shared<VideoFileCameraOpener>(
        std::map<int, VideoFileCamera>{{0, VideoFileCamera{clip, /*paced=*/true, /*loop=*/true}}});
    return options;
}

void consent_when_asked(bool retain) {
    on_next_modal([retain](QWidget* modal) {
        auto* dialog = qobject_cast<ui::ConsentDialog*>(modal);
        if (!dialog) {
            ADD_FAILURE() << "expected the consent dialog, got " << modal->windowTitle().toStdString();
            modal->close();
            return;
        }
        // Keeping recordings has to be off until the user asks for it, so this is checked before
        // anything is touched.
        EXPECT_FALSE(dialog->retain()->isChecked());
        // Consent is given before accepting, and through mouse clicks, which a disabled button
        // ignores. The dialog would then stay open and the watchdog would report it.
        QTest::mouseClick(dialog->consent(), Qt::LeftButton);
        dialog->retain()->setChecked(retain);
        QTest::mouseClick(dialog->accept_button(), Qt::LeftButton);
    });
}

bool start_fixture_camera(ui::MainWindow& window, bool retain, std::string& why) {
    window.navigate(ui::MainWindow::Camera);
    // Armed between navigating and clicking, so the handler is already polling when the consent
    // dialog opens.
    consent_when_asked(retain);
    QTest::mouseClick(window.camera_page()->enable_camera(), Qt::LeftButton);
    // The long wait is entered only if the camera is running after the click; otherwise the reason
    // is collected at once. On success why is left untouched.
    if (window.camera().live().running() && wait_until([&] { return window.camera_ready(); }, 60000)) return true;
    why = window.camera_page()->quality_hint()->text().toStdString() + "\n" + dump_compact(window.camera().live().quality());
    return false;
}

ExperimentWorker* start_camera_session(ui::MainWindow& window) {
    ui::ExperimentsPage* page = window.experiments_page();
    window.navigate(ui::MainWindow::Experiments);
    page->select_source("camera");
    page->select_mode("evaluation");
    page->strategy_box()->setCurrentText("random");
    page->candidate_count()->setValue(200);
    page->probe_count()->setValue(1000);
    // Lets the page work through its pending updates before the state of the start button is read.
    process_events_for(600);
    if (!page->start_button()->isEnabled()) return nullptr;
    QTest::mouseClick(page->start_button(), Qt::LeftButton);
    ExperimentWorker* worker = started_worker(window);
    StimulusPresenter* presenter = window.session().presenter();
    // A simulated worker also counts as failure, so a caller that gets a pointer is really on the
    // camera path.
    if (!worker || worker->simulated() || !presenter) return nullptr;
    // Goes with the presenter, which the window deletes when the session ends.
    (new PresenterAutopilot(*presenter))->setParent(presenter);
    // The worker is handed out once it has a session id, so callers can look the session up at
    // once. After 60 seconds without one the result is null.
    return wait_until([&] { return worker->session_id().has_value(); }, 60000) ? worker : nullptr;
}

ExperimentWorker* started_worker(ui::MainWindow& window) {
    // The result of the wait is dropped: callers learn from the returned pointer whether there is
    // a worker, and so must check it for null.
    wait_until([&] { return !window.session().preparing(); }, 60000);
    return window.session().worker();
}

QString pixel_name(const QImage& image, int x, int y) {
    // Coordinates are given in widget units, while a grabbed image may hold more pixels. At a
    // ratio of 2, the point (200, 45) reads pixel (400, 90).
    const qreal ratio = image.devicePixelRatio();
    return image.pixelColor(static_cast<int>(x * ratio), static_cast<int>(y * ratio)).name();
}

void save_shot(QWidget* widget, const std::filesystem::path& path) {
    // Gives pending layout and paint events time to finish before the widget is grabbed.
    process_events_for(100);
    // A failed ASSERT leaves this helper but not the calling test, which goes on with the failure
    // recorded.
    ASSERT_TRUE(widget->grab().toImage().save(QString::fromStdString(path.string()), "PNG")) << path;
}

std::filesystem::path gallery_shots_dir(const std::filesystem::path& fallback) {
    const char* chosen = std::getenv("TAVRIN_SHOTS_DIR");
    // A variable that is set but empty counts as not set, so the fallback is used and not an empty
    // path.
    const std::filesystem::path dir = chosen && *chosen ? std::filesystem::path(chosen) : fallback;
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace tavrin::test
