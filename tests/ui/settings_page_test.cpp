// The settings page: the "System" theme on a dark desktop across a restart, charts recoloured
// without restarting, and the licence bundle covering every library the program loads.
#include "config/resources.hpp"
#include "core/files.hpp"
#include "ui/charts/line_chart.hpp"
#include "ui/dialogs/text_dialog.hpp"
#include "ui/pages/models_page.hpp"
#include "ui/pages/settings_page.hpp"
#include "ui/session/job.hpp"
#include "ui/theme.hpp"
#include "ui_support.hpp"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <QThread>
#include <QPushButton>
#include <QTextBrowser>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <set>

using namespace tavrin;
using namespace tavrin::test;
using namespace tavrin::ui;

namespace {

// The shared libraries the program names in its dynamic section.
std::set<std::string> needed_libraries(const std::string& binary) {
    // A set, so a name that readelf prints twice counts once towards the size the licence test
    // asserts on.
    std::set<std::string> needed;
    // The pipe carries pclose as its deleter, so each way out of the function closes it. When
    // popen fails the pointer is null, the deleter is not run and the caller gets an empty set.
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(("readelf -d '" + binary + "'").c_str(), "r"), pclose);
    if (!pipe) return needed;
    char line[1024];
    while (fgets(line, sizeof line, pipe.get())) {
        const std::string text(line);
        // Both brackets are looked up from the tag onwards. A line ending in "(NEEDED) Shared
        // library: [libc.so.6]" adds "libc.so.6"; a line without the tag or without both brackets
        // adds nothing.
        const auto open = text.find("(NEEDED)");
        if (open == std::string::npos) continue;
        const auto start = text.find('[', open), end = text.find(']', open);
        if (start != std::string::npos && end != std::string::npos) needed.insert(text.substr(start + 1, end - start - 1));
    }
    return needed;
}

}  // namespace

// Two windows run one after the other on the same data directory while the application palette is
// dark. The choice "System" has to be what is stored, with "Dark" worked out from it again at the
// second start.
TEST(SettingsPageTest, SystemThemeResolvesFromADarkDesktopAndSurvivesARestart) {
    // The palette belongs to the whole application, so it is kept here and put back on the last
    // line; later tests would otherwise run on a dark desktop.
    const QPalette original = QGuiApplication::palette();
    QPalette dark = original;
    dark.setColor(QPalette::Window, QColor("#1e1e1e"));
    QApplication::setPalette(dark);
    TempDir dir;
    {
        // The inner block destroys this fixture before the second one opens the same directory, so
        // the second window can only know the choice from what was saved.
        WindowFixture fixture(dir / "data");
        MainWindow& window = fixture.window();
        EXPECT_EQ(window.theme(), "Dawn Pink") << "building the page applies no theme";
        window.settings_page()->theme_box()->setCurrentText("System");
        EXPECT_EQ(window.theme(), "Dark");
        // The resolved name must also reach the window property, because paint_palette looks the
        // theme up there and "System" is not the name of a palette.
        EXPECT_EQ(window.property(THEME_PROPERTY).toString(), "Dark");
        EXPECT_EQ(fixture.config().settings["theme"], "System");
        // Read straight from the file while the first window is still alive, so saving has to
        // happen on the change itself and not at shutdown.
        EXPECT_EQ(parse_json(read_file(fixture.config().preferences_path()))["theme"], "System");
    }
    WindowFixture restarted(dir / "data");
    MainWindow& window = restarted.window();
    EXPECT_EQ(window.settings_page()->theme_box()->currentText(), "System");
    EXPECT_EQ(window.theme(), "Dark");
    QApplication::setPalette(original);
}

TEST(SettingsPageTest, LightRepaintsChartsInTheLightPalette) {
    WindowFixture fixture;
    MainWindow& window = fixture.window();
    // The parent widget owns the chart and deletes it with the window. It is created once, before
    // the loop, so the second theme has to recolour an existing chart.
    auto* chart = new LineChart("Entropy", std::nullopt, window.centralWidget());
    chart->resize(400, 220);
    chart->set_values({1.0, 1.0, 1.0});
    for (const char* theme : {"Dark", "Light"}) {
        window.set_theme(theme);
        // A flat series at the top of the plot: a 2 px line in the accent colour along y = 45.
        const QImage shot = chart->grab().toImage();
        // Column 200 is the middle of the 400 px wide chart, on the flat line. Both colours are
        // compared as "#rrggbb" names, which leave alpha out.
        EXPECT_EQ(shot.pixelColor(200, 45).name(), QColor(palette_for(theme).accent).name()) << theme;
    }
}

TEST(SettingsPageTest, LicenceBundleNamesEveryLibraryTheProgramLoadsAndOpensFromTheButton) {
#if defined(__SANITIZE_ADDRESS__)
    // GTEST_SKIP returns from the test, so nothing below runs in such a build.
    GTEST_SKIP() << "a sanitizer build loads its runtime and libraries the release link leaves out";
#endif
    const std::string bundle = read_file(resource_path("LICENSES.txt"));
    const std::set<std::string> needed = needed_libraries(TAVRIN_APP_BINARY);
    // Without this check an empty set, as after a failed popen, would let the loop below pass
    // without comparing anything. At least six names are required.
    ASSERT_GT(needed.size(), 5u) << "readelf could not read " << TAVRIN_APP_BINARY;
    for (const std::string& library : needed) {
        // A plain substring search: the file name has to stand in the bundle exactly as the binary
        // names it, version suffix included.
        EXPECT_NE(bundle.find(library), std::string::npos) << library << " has no licence entry";
    }

    WindowFixture fixture;
    MainWindow& window = fixture.window();
    QString title, text;
    // Armed before the click, since a dialog that runs its own event loop keeps click() from
    // returning until this handler has closed it. If another kind of window appears, text stays
    // empty and the last comparison fails.
    on_next_modal([&](QWidget* modal) {
        title = modal->windowTitle();
        if (auto* dialog = qobject_cast<TextDialog*>(modal)) text = dialog->browser()->toPlainText();
        modal->close();
    });
    // The button is found by its caption. If no caption matches, nothing is clicked, title stays
    // empty and the check below fails.
    for (QPushButton* button : window.settings_page()->findChildren<QPushButton*>()) {
        if (button->text() == "Third-party licenses") button->click();
    }
    EXPECT_EQ(title, "Tavrin · Third-party licenses");
    EXPECT_EQ(text.toStdString(), bundle);
}

TEST(SettingsPageTest, LicenceDialogShowsTheBundleAsUtf8OrSaysItIsMissing) {
    TempDir resources;
    const auto bundle = resources / "LICENSES.txt";
    const std::string licence = "Example library — © its authors, naïve UTF-8\n";
    struct Case {
        bool present;
        QString text;
    };
    // The missing case has to come first: both rounds share one directory, and the second round
    // writes the file.
    for (const Case& expected : {Case{false, "License bundle missing. See source dependency metadata."},
                                 Case{true, QString::fromUtf8(licence)}}) {
        if (expected.present) write_file_atomic(bundle, licence);
        QWidget parent;
        QString title, text;
        on_next_modal([&](QWidget* modal) {
            title = modal->windowTitle();
            if (auto* dialog = qobject_cast<TextDialog*>(modal)) text = dialog->browser()->toPlainText();
            modal->close();
        });
        show_license_bundle(&parent, bundle);
        EXPECT_EQ(title, "Tavrin · Third-party licenses");
        EXPECT_EQ(text, expected.text) << (expected.present ? "with the bundle" : "without it");
    }
}

namespace {

// Answers the next question box with `answer` and keeps its text.
void answer_next(QMessageBox::StandardButton answer, QString* text) {
    // The handler runs after this function has returned, so it copies the answer and the pointer.
    // The string pointed to must outlive the handler.
    on_next_modal([answer, text](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        // The comma with void() drops the result of close(), so this branch returns void like the
        // rest of the lambda. The caller's string is left as it was.
        if (!box) return modal->close(), void();
        *text = box->text();
        // The text is taken before the click, which ends the box. The box must offer the requested
        // button, as button() returns null for one it lacks.
        box->button(answer)->click();
    });
}

// Clicks by exact caption through click(), which does nothing on a disabled button. A caption that
// matches nothing passes silently, so callers check the effect afterwards.
void press(MainWindow& window, const QString& caption) {
    for (QPushButton* button : window.settings_page()->findChildren<QPushButton*>()) {
        if (button->text() == caption) button->click();
    }
}

}  // namespace

// The same button is pressed three times: while a job runs, then answered No, then answered Yes.
// The store and a directory under models show after each answer whether data was deleted.
TEST(SettingsPageTest, DeleteAllIsRefusedDuringTrainingAndOnlyYesDeletes) {
    WindowFixture fixture;
    const std::string participant = fixture.store().create_participant();
    fixture.store().create_session(participant, "calibration", false, Json::object());
    std::filesystem::create_directories(fixture.data_dir() / "models" / participant / std::string(32, 'a'));
    MainWindow& window = fixture.window();
    // The participant was written straight to the store, behind the window's back, so the window
    // has to reload its list.
    window.refresh_participants();
    ASSERT_EQ(window.participant_box()->count(), 1);

    // Keeps the job running for as long as the test needs: the job looks at the flag every 5 ms
    // and returns once it is true.
    std::atomic<bool> release{false};
    ASSERT_TRUE(window.start_job(new Job(
        [&release](const Job::Progress&) {
            while (!release) QThread::msleep(5);
            return Json::object();
        },
        nullptr)));
    auto refused = std::make_shared<SeenMessage>();
    expect_message(refused);
    press(window, "Delete all local research data");
    EXPECT_EQ(refused->text, "Stop the session and let model training finish before deleting data.");
    release = true;
    // This wait processes events, which lets the end of the job reach the window. The next press
    // must not come earlier, or it would be refused again.
    QTRY_VERIFY(!window.job_running());

    QString question;
    answer_next(QMessageBox::No, &question);
    press(window, "Delete all local research data");
    EXPECT_EQ(question, "Permanently delete every participant, session, recording, model and app-managed research export?");
    EXPECT_EQ(fixture.store().participants().size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(fixture.data_dir() / "models" / participant));

    answer_next(QMessageBox::Yes, &question);
    press(window, "Delete all local research data");
    EXPECT_TRUE(fixture.store().participants().empty());
    EXPECT_FALSE(std::filesystem::exists(fixture.data_dir() / "models" / participant));
    // The test does not call refresh_participants() after the deletion, so the window has to empty
    // its own list and summary.
    EXPECT_EQ(window.participant_box()->count(), 0);
    EXPECT_EQ(window.models_page()->summary()->text(), "No participant · 0 model versions · No active validated model");
    EXPECT_EQ(window.status_line()->text(), "All local research data deleted");
}

TEST(SettingsPageTest, DeleteRawRecordingsAsksOnceAndReportsTheResult) {
    WindowFixture fixture;
    const std::string participant = fixture.store().create_participant();
    fixture.store().create_session(participant, "calibration", false, Json::object());
    MainWindow& window = fixture.window();
    QString question;
    // One answer is armed and it acts once. A second question would stay open until the watchdog
    // in the test environment reports a failure.
    answer_next(QMessageBox::Yes, &question);
    press(window, "Delete raw recordings");
    EXPECT_EQ(question, "Permanently delete all application-managed raw camera recordings and retained landmark "
                        "replay files?");
    EXPECT_EQ(window.status_line()->text(), "Raw recordings deleted");
    EXPECT_EQ(fixture.store().sessions().size(), 1u) << "sessions themselves stay";
}
