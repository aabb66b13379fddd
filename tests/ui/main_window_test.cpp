/*
 * Drives a real main window over a data directory and checks it from the outside: widget texts,
 * the session's protocol, the store's rows and the preferences file on disk. Settings that must
 * exist at startup are saved through a short-lived AppConfig before a WindowFixture opens the same
 * directory, and a second fixture on that directory stands for the next start. Modal dialogs block
 * their caller, so a handler is registered before the call that opens one, and it leaves what it
 * saw in a shared pointer. Timed behaviour needs the event loop to run before it is checked.
 */
#include "config/brand.hpp"
#include "config/data_directory.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "ui/pages/experiments_page.hpp"
#include "ui/pages/home_page.hpp"
#include "ui/page.hpp"
#include "ui/session/session_controller.hpp"
#include "ui/pages/settings_page.hpp"
#include "ui/dialogs/text_dialog.hpp"
#include "ui/theme.hpp"
#include "ui_support.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

using namespace tavrin;
using namespace tavrin::test;
using namespace tavrin::ui;
namespace fs = std::filesystem;

namespace {

// Reads the file anew on each call, so a check sees what was really saved and not the settings the
// window holds in memory.
Json preferences_on_disk(const fs::path& data_dir) {
    return Json::parse(read_file(data_dir / "settings" / "preferences.json"));
}

// An ASSERT returns only from the function it stands in, which must return void. If the window is
// never exposed, the test is marked as failed but the caller carries on with its next line.
void show(MainWindow& window) {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
}

// Searches all descendants, not only direct children, and compares the whole text, line breaks
// included. A label that merely contains the text does not count.
bool has_label(QWidget* root, const QString& text) {
    for (const QLabel* found : root->findChildren<QLabel*>()) {
        if (found->text() == text) return true;
    }
    return false;
}

}  // namespace

// Two starts share one data directory. The inner scope ends the first window before the second
// opens, so the second can know of the welcome only through the saved preferences.
TEST(MainWindowTest, FreshDataDirectoryOpensHomeThenWelcomesOnce) {
    TempDir dir;
    const fs::path data = dir / "data";
    {
        WindowFixture fixture(data, Welcome::Scheduled);
        QElapsedTimer since_built;
        MainWindow& window = fixture.window();
        // Started once the fixture is built, so the measured wait leaves out construction time.
        since_built.start();
        auto title = std::make_shared<QString>();
        // Stays at -1 if no modal appears, which then fails the 300 ms check below.
        auto waited_ms = std::make_shared<qint64>(-1);
        on_next_modal([title, waited_ms, &since_built](QWidget* modal) {
            *waited_ms = since_built.elapsed();
            *title = modal->windowTitle();
            QTest::keyClick(modal, Qt::Key_Escape);  // however it is closed, it counts as seen
        });
        EXPECT_EQ(window.windowTitle(), "Tavrin · Word Inference");
        // 1440 x 900 where the screen has room, never beyond it, never below the minimum.
        const QSize free = window.screen()->availableSize() - QSize(16, 48);
        // A 1920 x 1080 free area leaves 1904 x 1032, so the size stays 1440 x 900. One of 1366 x
        // 768 leaves 1350 x 720, which becomes the size. One of 1280 x 720 leaves 1264 x 672, and
        // the minimum raises that to 1280 x 720.
        EXPECT_EQ(window.size(), QSize(1440, 900).boundedTo(free).expandedTo(QSize(1280, 720)));
        EXPECT_EQ(window.minimumSize(), QSize(1280, 720));
        EXPECT_EQ(window.stack()->count(), MainWindow::kPageCount);
        EXPECT_EQ(window.stack()->currentIndex(), MainWindow::Home);
        EXPECT_EQ(window.theme(), "Dawn Pink");
        show(window);
        // The welcome opens from the event loop, so events must be processed well past the 300 ms
        // before the handler's results can be read.
        process_events_for(1000);
        EXPECT_EQ(*title, "Welcome to Tavrin");
        EXPECT_GE(*waited_ms, 300);
        EXPECT_EQ(preferences_on_disk(data)["onboarded"], true);
    }
    WindowFixture again(data, Welcome::Scheduled);
    show(again.window());
    auto second = std::make_shared<QString>();
    on_next_modal(
        [second](QWidget* modal) {
            *second = modal->windowTitle();
            modal->close();
        },
        700);
    // Runs longer than the 700 given to the handler above. The title stays empty only if no titled
    // modal turned up in that time.
    process_events_for(900);
    EXPECT_TRUE(second->isEmpty());
}

TEST(MainWindowTest, GuidedWorkflowMigrationKeepsThePreviousProtocol) {
    TempDir dir;
    const fs::path data = dir / "data";
    // Differs from the default in two fields, so a kept protocol and a replaced one can be told
    // apart.
    Json stored = Protocol().to_dict();
    stored["strategy"] = "adaptive";
    stored["max_probes"] = 60;
    {
        // Scoped so that the settings are saved and this object is gone before the window loads
        // the same directory. No guided_workflow_version is set here, which is what makes the next
        // start migrate.
        AppConfig config(data);
        config.settings["protocol"] = stored;
        config.save();
    }
    {
        WindowFixture fixture(data);
        MainWindow& window = fixture.window();
        EXPECT_EQ(window.session().protocol(), Protocol());
        EXPECT_EQ(window.experiments_page()->strategy(), "field");
        const Json on_disk = preferences_on_disk(data);
        // The version mark, the old protocol and the new default have to be on disk together: the
        // mark stops a second migration, and previous_protocol is where the user's old choice
        // survives.
        EXPECT_EQ(on_disk["guided_workflow_version"], 2);
        EXPECT_EQ(on_disk["previous_protocol"], stored);
        EXPECT_EQ(on_disk["protocol"], Protocol().to_dict());
    }
    // Once migrated, a stored protocol is the window's protocol.
    {
        // Loads the preferences the first window left, version mark included, and changes only the
        // protocol. The same values that were replaced before are now accepted.
        AppConfig config(data);
        config.settings["protocol"] = stored;
        config.save();
    }
    WindowFixture fixture(data);
    EXPECT_EQ(fixture.window().session().protocol().text("strategy"), "adaptive");
    EXPECT_EQ(fixture.window().experiments_page()->probe_count()->value(), 60);
}

TEST(MainWindowTest, AStoredProtocolThatIsNotValidIsSetAsideOnceForTheDefault) {
    Json too_few_probes = Protocol().to_dict();
    too_few_probes["max_probes"] = 2;
    Json from_a_newer_version = Protocol().to_dict();
    from_a_newer_version["gaze_contingent"] = true;
    // Each case fails in a different way: a value out of range (2 probes where at least 5 are
    // needed), a field the protocol does not know, and a JSON string where an object is expected.
    // The reason is the exact text repeated in the status line.
    const struct {
        Json stored;
        std::string reason;
    } cases[] = {
        {too_few_probes, "max_probes must be between 5 and 1000"},
        {from_a_newer_version, "Unknown protocol fields: gaze_contingent"},
        {"oops", "A protocol must be a JSON object"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path data = dir / "data";
        {
            AppConfig config(data);
            config.settings["protocol"] = c.stored;
            // Marks the migration as already done. Without it the stored protocol would be
            // replaced as part of the migration, and its validity would not be what is tested.
            config.settings["guided_workflow_version"] = 2;
            config.save();
        }
        {
            WindowFixture fixture(data);
            MainWindow& window = fixture.window();
            EXPECT_EQ(window.session().protocol(), Protocol()) << c.reason;
            EXPECT_EQ(window.status_line()->text().toStdString(),
                      "The saved protocol in settings/preferences.json was not valid (" + c.reason +
                          ") and was set aside; the default protocol is in use.");
            // The default is written back over the rejected value, which is why the next start has
            // nothing to complain about.
            EXPECT_EQ(preferences_on_disk(data)["protocol"], Protocol().to_dict());
            std::vector<fs::path> kept;
            for (const auto& entry : fs::directory_iterator(data / "settings")) {
                // Only the fixed start of the name is matched, as the rest is not known to the
                // test.
                if (entry.path().filename().string().starts_with("protocol.set-aside-")) kept.push_back(entry.path());
            }
            // Exactly one copy is expected, and the check also guards the kept[0] below.
            ASSERT_EQ(kept.size(), 1u) << c.reason;
            // The rejected value is kept as it was, even when it is not an object: the third case
            // must read back as the JSON string "oops".
            EXPECT_EQ(Json::parse(read_file(kept[0])), c.stored);
        }
        // Said once: the next start finds a valid protocol.
        WindowFixture again(data);
        EXPECT_FALSE(again.window().status_line()->text().startsWith("The saved protocol")) << c.reason;
    }
}

TEST(MainWindowTest, UnreadablePreferencesAreKeptAndNamedInTheStatusLine) {
    TempDir dir;
    const fs::path data = dir / "data";
    adopt_data_directory(data);
    fs::create_directories(data / "settings");
    // Breaks off after the comma, so the file cannot be parsed as JSON.
    write_file_atomic(data / "settings" / "preferences.json", "{\"theme\": \"Dark\", ");
    WindowFixture fixture(data);
    // Guards the dereference on the next line, which needs a value to be present.
    ASSERT_TRUE(fixture.config().unreadable_preferences.has_value());
    const fs::path kept = *fixture.config().unreadable_preferences;
    // The broken text must survive unchanged, so that its owner can still recover settings from it
    // by hand.
    EXPECT_EQ(read_file(kept), "{\"theme\": \"Dark\", ");
    EXPECT_TRUE(kept.filename().string().starts_with("preferences.unreadable-"));
    EXPECT_EQ(
        fixture.window().status_line()->text(),
        "Unreadable preferences were kept as " + QString::fromStdString(kept.string()) + "; defaults are in use.");
}

TEST(MainWindowTest, FrameSidebarAndHomeTextsComeFromThePack) {
    WindowFixture fixture;
    MainWindow& window = fixture.window();
    const auto vocabulary = shipped_vocabulary();
    // Ties the literal 20,000 in the expected label to the vocabulary itself. The number of
    // dimensions is read from the vectors instead, so it may change without touching this test.
    ASSERT_EQ(vocabulary->size(), 20000u);
    EXPECT_TRUE(
        has_label(window.home_page(),
                  QString("20,000 candidate words · %1 semantic dimensions.\n").arg(vocabulary->vectors().cols()) +
                      "No calibration needed: each probe weights the map, and the word is where the "
                      "constraints meet."));
    EXPECT_TRUE(has_label(&window, "v0.4.1  ·  Experimental"));
    EXPECT_EQ(window.status_line()->text(), "Ready · All computation stays on this computer");
    EXPECT_EQ(window.camera_indicator()->text(), "○ Camera off");
    auto* sidebar = window.findChild<QFrame*>("sidebar");
    ASSERT_NE(sidebar, nullptr);
    EXPECT_EQ(sidebar->width(), 226);
    // Listed in page index order, because the loop below looks titles up by index. A new or moved
    // page needs its entry at the same position here.
    const QStringList titles = {"Keep your word private.",
                                "Guided word search",
                                "Camera & signal quality",
                                "Participants",
                                "Research dashboard",
                                "Models & training",
                                "Vocabulary & semantic space",
                                "Settings & privacy",
                                "The hypothesis must be able to fail."};
    for (int index = 0; index < MainWindow::kPageCount; ++index) {
        // Each stack entry must be a scroll area with the page inside it. The cast gives null for
        // anything else, and the ASSERT stops before it is used.
        auto* area = qobject_cast<QScrollArea*>(window.stack()->widget(index));
        ASSERT_NE(area, nullptr);
        EXPECT_TRUE(area->widgetResizable());
        const auto* title = area->widget()->findChild<QLabel*>("title");
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->text(), titles[index]);
    }
}

TEST(MainWindowTest, NavigationChecksOneButtonAndResearchToolsShowThreeMore) {
    WindowFixture fixture;
    MainWindow& window = fixture.window();
    show(window);
    const auto& nav = window.nav();
    for (const int hidden : {MainWindow::Participants, MainWindow::Dashboard, MainWindow::Limitations}) {
        EXPECT_FALSE(nav[hidden]->isVisible());
    }
    QTest::mouseClick(nav[MainWindow::Atlas], Qt::LeftButton);
    EXPECT_EQ(window.stack()->currentIndex(), MainWindow::Atlas);
    // Covers the whole row of buttons, so a previous button that stayed checked would fail as well
    // as a target that did not become checked.
    for (int index = 0; index < MainWindow::kPageCount; ++index) {
        EXPECT_EQ(nav[static_cast<std::size_t>(index)]->isChecked(), index == MainWindow::Atlas);
    }
    // Clicks near the left edge, on the box itself. By default the click goes to the widget's
    // centre, which may lie outside the part a check box reacts to when it is wider than its text.
    QTest::mouseClick(window.research_tools_box(), Qt::LeftButton, {}, QPoint(10, 10));
    EXPECT_TRUE(window.research_tools_box()->isChecked());
    EXPECT_TRUE(nav[MainWindow::Limitations]->isVisible());
    QTest::mouseClick(nav[MainWindow::Limitations], Qt::LeftButton);
    EXPECT_EQ(window.stack()->currentIndex(), MainWindow::Limitations);
    window.navigate(MainWindow::Participants);  // pages stay reachable while their buttons hide
    // Hides the button of the page now shown. The current page must stay where it is instead of
    // jumping to one whose button is visible.
    window.toggle_research_tools(false);
    EXPECT_EQ(window.stack()->currentIndex(), MainWindow::Participants);
}

TEST(MainWindowTest, ContentBackgroundIsThePaletteBackgroundInEveryTheme) {
    WindowFixture fixture;
    MainWindow& window = fixture.window();
    show(window);
    for (const char* theme : {"Dark", "Light", "Dawn Pink"}) {
        window.set_theme(theme);
        // Lets the pending restyling and repainting happen before the window is grabbed.
        process_events_for(30);
        const QImage image = window.grab().toImage();
        // The sidebar is 226 pixels wide, so x = 230 falls just to its right, on the content
        // background. The palette's colour name is lowered because the comparison is
        // case-sensitive.
        EXPECT_EQ(pixel_name(image, 230, 10), QString(palette_for(theme).bg).toLower()) << theme;
        EXPECT_EQ(window.theme(), theme);
        EXPECT_EQ(preferences_on_disk(fixture.data_dir())["theme"], theme);
    }
}

TEST(MainWindowTest, SystemThemeResolvesAndFollowsPaletteChanges) {
    // The palette belongs to the whole application and outlives the window, so it is saved here
    // and put back below to keep later tests unaffected.
    const QPalette original = QGuiApplication::palette();
    WindowFixture fixture;
    MainWindow& window = fixture.window();
    QPalette dark = original;
    dark.setColor(QPalette::Window, QColor("#1e1e1e"));
    // Set before "System" is chosen, so that the choice resolves against a dark window colour.
    QApplication::setPalette(dark);
    window.settings_page()->theme_box()->setCurrentText("System");
    EXPECT_EQ(window.theme(), "Dark");
    // The file keeps the choice, "System", while theme() gives what it resolved to. Saving "Dark"
    // here would stop the window from following later palette changes.
    EXPECT_EQ(preferences_on_disk(fixture.data_dir())["theme"], "System");
    QPalette light = original;
    light.setColor(QPalette::Window, QColor("#f0f0f0"));
    QApplication::setPalette(light);
    // Unlike the choice made in the box, the palette change is given time in the event loop before
    // the theme is checked.
    process_events_for(20);
    EXPECT_EQ(window.theme(), "Light");
    QApplication::setPalette(original);

    // The stored choice is resolved again at the next start.
    WindowFixture next(fixture.data_dir());
    EXPECT_EQ(next.window().settings_page()->theme_box()->currentText(), "System");
    // Only rules out the unresolved name, since whether the original palette counts as dark or
    // light depends on the machine.
    EXPECT_NE(next.window().theme(), "System");
}

TEST(MainWindowTest, StartRequiresAnExplicitSignalSource) {
    WindowFixture fixture;
    ExperimentsPage* page = fixture.window().experiments_page();
    // No source is preselected, so real and synthetic signals cannot be mixed up by default.
    EXPECT_EQ(page->source(), "");
    EXPECT_FALSE(page->start_button()->isEnabled());
    EXPECT_EQ(page->start_button()->text(), "Choose a signal source");
    EXPECT_EQ(page->strategy_box()->count(), 8);
    EXPECT_EQ(page->strategy(), "field");
    page->select_source("simulation");
    EXPECT_TRUE(page->start_button()->isEnabled());
    EXPECT_EQ(page->start_button()->text(), "Run synthetic demo");
    page->select_source("camera");
    EXPECT_FALSE(page->start_button()->isEnabled());
    EXPECT_EQ(page->start_button()->text(), "Camera required");
    // A refused start creates nothing.
    QTest::mouseClick(page->start_button(), Qt::LeftButton);
    // A click on a disabled button does nothing, so the session is also called directly. That
    // reaches its own refusal, which must hold without the button's help.
    fixture.window().session().start_session();
    EXPECT_EQ(page->message()->text(), "No usable camera signal. No session or prediction was created.");
    // The refusal has to come before anything is stored, or a failed start would leave an empty
    // participant or session behind.
    EXPECT_TRUE(fixture.store().participants().empty());
    EXPECT_TRUE(fixture.store().sessions().empty());
}

TEST(MainWindowTest, PresetsSetTheSessionUpAndLeaveTheVerifiedProtocol) {
    WindowFixture fixture;
    MainWindow& window = fixture.window();
    SessionController& session = window.session();
    ExperimentsPage* page = window.experiments_page();

    session.prepare_personal_model();
    // The test creates no participant itself, so P001 has to come from the preset.
    EXPECT_EQ(window.selected_participant(), "P001");
    EXPECT_EQ(page->strategy(), "verified");
    EXPECT_EQ(page->probe_count()->value(), 192);
    // With the verified strategy the box shows 192 while the protocol's max_probes is 240, so
    // neither can be derived by copying the other.
    EXPECT_EQ(session.protocol().integer("max_probes"), 240);
    EXPECT_EQ(page->mode(), "calibration");
    EXPECT_EQ(page->source(), "camera");
    EXPECT_EQ(window.stack()->currentIndex(), MainWindow::Experiments);
    EXPECT_TRUE(page->message()->text().startsWith("Collect at least four separate calibration sessions"));

    // Leaving calibration without a validated model returns to the working protocol.
    page->select_mode("blind");
    EXPECT_EQ(page->strategy(), "field");
    EXPECT_EQ(page->probe_count()->value(), 160);
    EXPECT_EQ(page->candidate_count()->value(), 20000);

    // Moves away from the experiments page first. Otherwise the last check would pass even if the
    // guided search did not navigate at all.
    window.navigate(MainWindow::Home);
    session.begin_guided_search();
    EXPECT_EQ(session.protocol(), Protocol());
    EXPECT_EQ(page->mode(), "blind");
    EXPECT_EQ(page->source(), "camera");
    EXPECT_EQ(window.stack()->currentIndex(), MainWindow::Experiments);
}

TEST(MainWindowTest, StoredWorkingProtocolIsRestoredAfterCalibration) {
    WindowFixture fixture;
    MainWindow& window = fixture.window();
    Json working = Protocol().to_dict();
    working["strategy"] = "adaptive";
    working["max_probes"] = 70;
    // Put into the running window's settings before calibration begins. The defaults differ in
    // both fields, so "adaptive" and 70 can only be restored from here.
    fixture.config().settings["protocol"] = working;
    window.session().prepare_personal_model();
    // Any change of mode away from calibration should bring the working protocol back; the presets
    // test uses "blind", this one "evaluation".
    window.experiments_page()->select_mode("evaluation");
    EXPECT_EQ(window.experiments_page()->strategy(), "adaptive");
    EXPECT_EQ(window.experiments_page()->probe_count()->value(), 70);
}

TEST(MainWindowTest, ParticipantSelectorAndRecentResultsFollowTheStore) {
    WindowFixture fixture;
    MainWindow& window = fixture.window();
    ResearchStore& store = fixture.store();
    EXPECT_EQ(window.participant_box()->count(), 0);
    // With an empty store the selection is an empty optional, not an empty name.
    EXPECT_FALSE(window.selected_participant());
    store.create_participant();
    store.create_participant("zeta");
    // The box is refilled by this call after each change to the store, so a selection has to be
    // found again among the new entries.
    window.refresh_participants();
    EXPECT_EQ(window.participant_box()->count(), 2);
    window.select_participant("zeta");
    store.create_participant("alpha");
    window.refresh_participants();
    EXPECT_EQ(window.selected_participant(), "zeta");  // kept across refills
    store.delete_participant("zeta");
    window.refresh_participants();
    EXPECT_EQ(window.selected_participant(), "P001");  // the first remaining one

    // Even values of i make simulated blind sessions, odd ones camera evaluations. Five sessions
    // are stored so that the limit of four rows is really put to use.
    for (int i = 0; i < 5; ++i) store.create_session("P001", i % 2 ? "evaluation" : "blind", i % 2 == 0);
    window.refresh_sessions();
    QTableWidget* recent = window.home_page()->recent();
    ASSERT_EQ(recent->rowCount(), 4);
    EXPECT_EQ(recent->item(0, 0)->text(), "P001");
    EXPECT_EQ(recent->item(0, 1)->text(), "blind");
    EXPECT_EQ(recent->item(0, 2)->text(), "SIMULATED");
    EXPECT_EQ(recent->item(0, 3)->text(), "running");
    EXPECT_EQ(recent->item(0, 4)->text().size(), 10);
    EXPECT_EQ(recent->item(1, 2)->text(), "CAMERA");
}

TEST(MainWindowTest, MessagesAndTextsShowOutsideTextLiterally) {
    WindowFixture fixture;
    MainWindow& window = fixture.window();
    auto seen = std::make_shared<SeenMessage>();
    expect_message(seen);
    window.alert("<b>Pseudonym</b> & <i>path</i>");
    EXPECT_EQ(seen->title, "Tavrin");
    EXPECT_EQ(seen->text, "<b>Pseudonym</b> & <i>path</i>");
    // Plain text must be set explicitly: a Qt message box otherwise detects markup on its own and
    // would render the tags.
    EXPECT_EQ(seen->format, Qt::PlainText);

    auto answer = std::make_shared<SeenMessage>();
    // Registered first because confirm() blocks until the box is closed, and closing it is the
    // handler's job.
    on_next_modal([answer](QWidget* modal) {
        answer->title = modal->windowTitle();
        modal->close();  // closing the box counts as No
    });
    EXPECT_FALSE(window.confirm("Delete <everything>?"));
    EXPECT_EQ(answer->title, "Confirm permanent deletion");

    TextDialog dialog("Ledger", "<h1>not a heading</h1>", &window);
    // Had the text been loaded as HTML, the tags would be gone from toPlainText(), so finding them
    // proves they are shown as typed.
    EXPECT_EQ(dialog.browser()->toPlainText(), "<h1>not a heading</h1>");
    EXPECT_TRUE(dialog.browser()->isReadOnly());
}

TEST(MainWindowTest, CandidateWordsAreListedReadOnly) {
    WindowFixture fixture;
    MainWindow& window = fixture.window();
    window.experiments_page()->candidate_count()->setValue(10);
    auto text = std::make_shared<QString>();
    // Runs while show_candidate_words() is still waiting on its dialog, so the text is filled in
    // by the time that call returns. Without the Escape key the dialog would stay open.
    on_next_modal([text](QWidget* modal) {
        EXPECT_EQ(modal->windowTitle(), "Supported candidates · read only");
        *text = modal->findChild<QTextBrowser*>()->toPlainText();
        QTest::keyClick(modal, Qt::Key_Escape);
    });
    window.session().show_candidate_words();
    const auto words = shipped_vocabulary()->subset(10)->words();
    EXPECT_TRUE(text->startsWith("Choose privately. Do not select or enter the target before a blind prediction.\n\n" +
                                 QString::fromStdString(words[0]) + "  ·  " + QString::fromStdString(words[1])));
    // Ten words joined by separators give nine of them, and the sentence above the words contains
    // none.
    EXPECT_EQ(text->count("  ·  "), 9);
}

TEST(MainWindowTest, TabFollowsReadingOrderOnEveryPage) {
    WindowFixture fixture;
    MainWindow& window = fixture.window();
    // Brings up the three extra buttons, so the sidebar's order is checked with all of them in
    // place.
    window.toggle_research_tools(true);
    show(window);
    EXPECT_EQ(reading_order_problems(window.findChild<QFrame*>("sidebar")), "");
    // Tab leaves the sidebar for the top bar, then enters the page.
    const auto chain = tab_chain(&window);
    // Gives a widget's position in the window's tab chain. One that is not in the chain gets the
    // chain's length and so sorts after all others.
    const auto at = [&](QWidget* widget) { return std::find(chain.begin(), chain.end(), widget) - chain.begin(); };
    EXPECT_LT(at(window.research_tools_box()), at(window.participant_box()));
    for (int index = 0; index < MainWindow::kPageCount; ++index) {
        window.navigate(index);
        process_events_for(20);
        QWidget* page = qobject_cast<QScrollArea*>(window.stack()->widget(index))->widget();
        EXPECT_EQ(reading_order_problems(page), "") << "page " << index;
        const auto page_chain = tab_chain(page);
        // A page may hold nothing that takes focus, and front() must not be called on an empty
        // chain.
        if (!page_chain.empty()) {
            EXPECT_LT(at(window.participant_box()), at(page_chain.front())) << "page " << index;
        }
    }
}
