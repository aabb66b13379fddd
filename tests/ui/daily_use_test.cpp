// A researcher's day in the window: records that can be found again, selections that show,
// run controls in view, honest texts for stopped sessions, explanations of internal names,
// menus and help, refusals that say what to change, and texts that follow the state they describe.
#include "config/appearance.hpp"
#include "records_support.hpp"
#include "ui/dialogs/analysis_dialog.hpp"
#include "ui/dialogs/help_dialog.hpp"
#include "ui/dialogs/protocol_dialog.hpp"
#include "ui/dialogs/result_dialog.hpp"
#include "ui/main_window.hpp"
#include "ui/pages/atlas_page.hpp"
#include "ui/pages/camera_page.hpp"
#include "ui/pages/dashboard_page.hpp"
#include "ui/pages/experiments_page.hpp"
#include "ui/pages/home_page.hpp"
#include "ui/pages/models_page.hpp"
#include "ui/pages/participants_page.hpp"
#include "ui/pages/settings_page.hpp"
#include "ui/session/session_controller.hpp"
#include "ui/theme.hpp"
#include "ui/widgets.hpp"
#include "ui_support.hpp"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tavrin::test {
namespace {

using ui::DashboardPage;
using ui::ExperimentsPage;
using ui::MainWindow;

constexpr const char* kThemes[] = {"Dawn Pink", "Dark", "Light", "System"};

// WCAG relative luminance and contrast ratio.
double luminance(const QColor& color) {
    // QColor gives its channels as fractions from 0 to 1, which this conversion expects. Values
    // near black take the straight segment, the rest the power curve.
    const auto linear = [](double channel) {
        return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

// Sorting the two luminances first makes the argument order irrelevant and keeps the result at 1
// or above. White against black gives (1 + 0.05) / (0 + 0.05) = 21, and two equal colours give 1.
double contrast(const QColor& a, const QColor& b) {
    const double high = std::max(luminance(a), luminance(b));
    const double low = std::min(luminance(a), luminance(b));
    return (high + 0.05) / (low + 0.05);
}

// A tooltip's words: plain tooltips keep their spaces as non-breaking ones.
QString tip_words(const QWidget* widget) { return widget->toolTip().replace(QChar::Nbsp, ' '); }

// Takes a point in the widget's own logical coordinates and scales it to the device pixels of the
// grabbed image: at a ratio of 2, point (10, 20) reads pixel (20, 40). Each call grabs the widget
// again, so it sees the current theme and selection. The point must lie inside the widget, or
// there is no pixel to read.
QColor pixel_at(QWidget* widget, QPoint point) {
    const QImage image = widget->grab().toImage();
    const qreal ratio = image.devicePixelRatio();
    return image.pixelColor(static_cast<int>(point.x() * ratio), static_cast<int>(point.y() * ratio));
}

// Two synthetic sessions, as two demos leave them.
std::vector<std::string> two_demos(ResearchStore& store) {
    store.create_participant("P001");
    std::vector<std::string> ids;
    // The ids come back in creation order: ids[0] is the older session, for "enviable", and ids[1]
    // the newer one, for "harbor". Tests that open a particular session rely on this order.
    for (const char* target : {"enviable", "harbor"}) {
        ids.push_back(store_finished_session(store, {.mode = "evaluation", .simulated = true, .prediction = target,
                                                     .ranking = {target}, .target = target}));
    }
    return ids;
}

TEST(RecordsFindabilityTest, ConditionsCountTheirSessionsAndAnEmptyOneSaysWhereTheyAre) {
    WindowFixture fixture;
    const auto ids = two_demos(fixture.store());
    MainWindow& window = fixture.window();
    DashboardPage& page = *window.dashboard_page();
    window.navigate(MainWindow::Dashboard);
    ASSERT_EQ(page.data_filter()->currentIndex(), 0);  // the intended start stays
    // Both sessions have the mode "evaluation" but are simulated, so they must not count as real
    // evaluations: the three real conditions show 0, while the simulated and the combined entries
    // show 2 each.
    const QStringList items = {"Real controlled evaluation (0)", "Real blind predictions (0)",
                               "Real calibration / studies (0)", "SIMULATED DATA (2)",
                               "All sessions (separate labels) (2)"};
    for (int index = 0; index < items.size(); ++index) EXPECT_EQ(page.data_filter()->itemText(index), items[index]);
    // isVisibleTo asks whether the hint would show if the page were shown, so this check does not
    // need the window on the screen.
    EXPECT_TRUE(page.empty_hint()->isVisibleTo(&page));
    EXPECT_EQ(page.empty_hint()->text(), "No real evaluation sessions yet · 2 sessions under SIMULATED DATA");
    EXPECT_EQ(page.dashboard_metrics()->text(), "0 sessions · No scored predictions in this condition");
    page.data_filter()->setCurrentIndex(3);
    EXPECT_FALSE(page.empty_hint()->isVisibleTo(&page));
    EXPECT_EQ(page.session_table()->rowCount(), 2);
}

TEST(RecordsFindabilityTest, RecentResultsAndTheResultDialogOpenTheSessionUnderItsCondition) {
    WindowFixture fixture;
    const auto ids = two_demos(fixture.store());
    MainWindow& window = fixture.window();
    window.refresh_sessions();
    DashboardPage& page = *window.dashboard_page();

    // The home page's recent results: newest first; activating a row (double-click or Enter).
    QTableWidget* recent = window.home_page()->recent();
    ASSERT_EQ(recent->rowCount(), 2);
    // In a newest-first list of two, row 1 is the older session, hence ids[0] below. The signal is
    // emitted directly, so the test does not depend on the platform's activation gesture.
    emit recent->activated(recent->model()->index(1, 0));
    EXPECT_EQ(window.stack()->currentIndex(), MainWindow::Dashboard);
    EXPECT_EQ(page.data_filter()->currentIndex(), 3);
    EXPECT_EQ(page.current_session(), ids[0]);
    ASSERT_EQ(page.session_table()->selectedRanges().size(), 1);
    // The highlighted row is mapped back to its session through displayed_session. Without this,
    // current_session could be right while the table highlights a different row.
    EXPECT_EQ(page.displayed_session(static_cast<std::size_t>(page.session_table()->selectedRanges()[0].topRow()))["id"],
              ids[0]);
    // Nothing was ticked for the user.
    EXPECT_FALSE(window.research_tools_box()->isChecked());
    // The records page opens although its navigation entry stays hidden, so opening a session must
    // not depend on that entry or reveal it.
    EXPECT_TRUE(window.nav()[MainWindow::Dashboard]->isHidden());

    // From the result dialog, with another condition and a filter that would hide it.
    page.data_filter()->setCurrentIndex(1);
    page.session_filter()->setText("nothing matches this");
    window.navigate(MainWindow::Home);
    // Installed before show_result, because the click has to happen while the dialog is open; the
    // checks after that call already expect the records page. The button is found by its caption,
    // so a changed caption must be changed here too.
    on_next_modal([](QWidget* modal) {
        for (QPushButton* found : modal->findChildren<QPushButton*>()) {
            if (found->text() == "Open in records") found->click();
        }
    });
    ui::show_result(window, ids[1]);
    EXPECT_EQ(window.stack()->currentIndex(), MainWindow::Dashboard);
    EXPECT_EQ(page.data_filter()->currentIndex(), 3);
    // The old filter text matches no session, so moving the condition from 1 back to 3 would not
    // be enough to bring the row into view. Opening a session has to clear the filter as well.
    EXPECT_TRUE(page.session_filter()->text().isEmpty());
    EXPECT_EQ(page.current_session(), ids[1]);
}

TEST(SelectionTest, SelectedRowsContrastWithAlternateRowsInEveryTheme) {
    WindowFixture fixture;
    MainWindow& window = fixture.window();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTableWidget* table = ui::table({"Word", "Score"});
    // The home page becomes the table's parent and so its owner: the table is drawn inside the
    // real window and deleted together with that page.
    table->setParent(window.home_page());
    table->setGeometry(0, 0, 400, 220);
    ui::fill_table(table, {{"alpha", "1"}, {"beta", "2"}, {"gamma", "3"}});
    table->show();
    for (const char* theme : kThemes) {
        window.set_theme(theme);
        table->selectRow(2);
        // Lets the pending style and paint events run before the pixels are sampled; without this
        // the grab could still show the previous theme.
        process_events_for(20);
        const int row_height = table->rowHeight(0);
        const int header = table->horizontalHeader()->height();
        // Both points lie 30 pixels in from the right edge, at the middle of rows 1 and 2. The y
        // value counts from the top of the table, so the header's height comes first: with a
        // header of 30 and rows of 24, the points are at 30 + 24 + 12 = 66 and 30 + 48 + 12 = 90.
        // Row 1 is the alternate row next to the selected row 2.
        const QPoint alternate(table->width() - 30, header + row_height + row_height / 2);
        const QPoint selected(table->width() - 30, header + 2 * row_height + row_height / 2);
        const double ratio = contrast(pixel_at(table, alternate), pixel_at(table, selected));
        EXPECT_GE(ratio, 3.0) << theme << ": alternate " << pixel_at(table, alternate).name().toStdString()
                              << ", selected " << pixel_at(table, selected).name().toStdString();
    }
}

TEST(SelectionTest, ActionsThatNeedASelectionAreDisabledWithoutOne) {
    WindowFixture fixture;
    two_demos(fixture.store());
    MainWindow& window = fixture.window();
    DashboardPage& page = *window.dashboard_page();
    page.data_filter()->setCurrentIndex(3);
    // The loops below would pass on an empty list, so the number of actions is fixed first. Adding
    // or removing a session action means changing this count.
    ASSERT_EQ(page.session_actions().size(), 13u);
    for (QPushButton* action : page.session_actions()) EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
    page.session_table()->selectRow(0);
    for (QPushButton* action : page.session_actions()) EXPECT_TRUE(action->isEnabled()) << action->text().toStdString();
    page.data_filter()->setCurrentIndex(0);  // the selected session is not in view
    for (QPushButton* action : page.session_actions()) EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();

    ui::ParticipantsPage& participants = *window.participants_page();
    QPushButton* remove = nullptr;
    for (QPushButton* found : participants.findChildren<QPushButton*>()) {
        if (found->text() == "Delete selected participant and their data") remove = found;
    }
    // The button is looked up by its caption. If the caption changes, the test stops here and does
    // not go on to use a null pointer.
    ASSERT_NE(remove, nullptr);
    EXPECT_FALSE(remove->isEnabled());
    participants.participant_table()->selectRow(0);
    EXPECT_TRUE(remove->isEnabled());
}

TEST(SelectionTest, DisabledButtonsSitBackInEveryTheme) {
    WindowFixture fixture;
    MainWindow& window = fixture.window();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QPushButton* enabled = ui::button("Enabled", {}, true);
    QPushButton* disabled = ui::button("Disabled", {}, true);
    disabled->setEnabled(false);
    for (QPushButton* widget : {enabled, disabled}) {
        widget->setParent(window.home_page());
        widget->show();
    }
    // Both new children start at the page's top left corner, so one is moved down to keep them
    // from lying on top of each other.
    disabled->move(0, 80);
    for (const char* theme : kThemes) {
        window.set_theme(theme);
        process_events_for(20);
        const QColor background(ui::paint_palette(&window).bg);
        // A point close to the left edge at half height, aimed at the button's fill and not at its
        // caption. The two buttons are compared with each other and not with a fixed ratio, so a
        // theme may choose its own strength as long as the disabled button stands out less from
        // the window's background.
        const QPoint inside(6, enabled->height() / 2);
        EXPECT_LT(contrast(pixel_at(disabled, inside), background), contrast(pixel_at(enabled, inside), background))
            << theme;
    }
}

TEST(RunControlsTest, EveryPageKeepsItsRunControlsInViewAtEverySize) {
    WindowFixture fixture;
    MainWindow& window = fixture.window();
    // Never larger than the screen's free area (less the frame), never below the minimum.
    const QSize free = window.screen()->availableSize() - QSize(16, 48);
    // The order of the two steps matters: the preferred size is first cut to the free area and
    // then raised to the minimum, so the minimum wins on a small screen. A free area of 1280 x 720
    // leaves 1264 x 672 after the frame, and the window still opens at 1280 x 720.
    EXPECT_EQ(window.size(), QSize(1440, 900).boundedTo(free).expandedTo(QSize(1280, 720)));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ExperimentsPage* experiments = window.experiments_page();
    ui::CameraPage* camera = window.camera_page();
    // Pairs a page's index in the window's stack with the controls that must stay in view there.
    // The pointers are borrowed from the pages.
    struct Page {
        int index;
        std::vector<QWidget*> controls;
    };
    const std::vector<Page> pages = {
        {MainWindow::Experiments, {experiments->start_button(), experiments->progress(), experiments->pause_button(),
                                   experiments->stop_button()}},
        {MainWindow::Camera, {camera->enable_camera()}},
    };
    for (const QSize size : {QSize(1280, 720), QSize(1440, 900), QSize(2560, 1440)}) {
        window.resize(size);
        for (const Page& page : pages) {
            window.navigate(page.index);
            process_events_for(30);
            QWidget* shown = window.stack()->currentWidget();
            // Page and control are both mapped into window coordinates, because a control can sit
            // in nested containers that each have their own origin. Only then does contains
            // compare like with like, and a control pushed past the page's edge fails.
            const QRect view(shown->mapTo(&window, QPoint(0, 0)), shown->size());
            for (QWidget* control : page.controls) {
                const QRect at(control->mapTo(&window, QPoint(0, 0)), control->size());
                EXPECT_TRUE(view.contains(at)) << size.width() << "x" << size.height() << " page " << page.index << " "
                                               << control->accessibleName().toStdString()
                                               << control->objectName().toStdString();
            }
            // Comparing with an empty text, and not just testing for a flag, makes a failure print
            // what the helper found.
            EXPECT_EQ(clipped_widgets(shown), "") << size.width() << "x" << size.height() << " page " << page.index;
        }
    }
}

TEST(StoppedSessionTest, RecordsAndResultSayHowFarItGot) {
    WindowFixture fixture;
    ResearchStore& store = fixture.store();
    store.create_participant("P001");
    const std::string id =
        store.create_session("P001", "evaluation", false, Json{{"candidate_count", 20000}, {"candidate_words", {"a"}}});
    // Seven trials are stored and no result is committed, so the abort leaves a session that has
    // events but no prediction. The 7 in the records table and in the dialog's texts has to come
    // from these events.
    for (int index = 0; index < 7; ++index) {
        store.append_event(id, "trial", {{"trial_index", index}, {"entropy", 9.0 - index}});
    }
    store.abort(id);
    MainWindow& window = fixture.window();
    DashboardPage& page = *window.dashboard_page();
    page.data_filter()->setCurrentIndex(0);
    ASSERT_EQ(page.session_table()->rowCount(), 1);
    EXPECT_EQ(page.session_table()->item(0, 3)->text(), "7");
    EXPECT_EQ(page.session_table()->item(0, 4)->text(), "aborted");

    ui::ResultDialog dialog(window, id);
    // The texts of all labels are collected, so the checks do not depend on the dialog's layout.
    // contains compares whole entries, so each expected text must be the full text of one label.
    // The chance follows from candidate_count and not from the one-word list: 1 in 20000 is
    // 0.005%, shown with two decimals as 0.01%.
    QStringList texts;
    for (const QLabel* found : dialog.findChildren<QLabel*>()) texts << found->text();
    EXPECT_TRUE(texts.contains("Session aborted"));
    EXPECT_TRUE(texts.contains("No prediction was committed."));
    EXPECT_TRUE(texts.contains("Stopped after 7 probes · no prediction · data kept")) << texts.join(" | ").toStdString();
    EXPECT_TRUE(texts.contains("7 probes · 20000 candidates · Chance 0.01%")) << texts.join(" | ").toStdString();
}

TEST(ResultDialogHelpTest, ConfidenceAndModelScoreExplainTheirDifference) {
    WindowFixture fixture;
    fixture.store().create_participant("P001");
    const std::string id = store_finished_session(
        fixture.store(), {.mode = "evaluation", .simulated = true, .prediction = "enviable", .ranking = {"enviable"},
                          .target = "enviable"});
    ui::ResultDialog dialog(fixture.window(), id);
    // A table header item is not a widget, so tip_words cannot take it and the non-breaking spaces
    // are replaced here.
    const QString header_tip = dialog.ranking()->horizontalHeaderItem(1)->toolTip().replace(QChar::Nbsp, ' ');
    EXPECT_TRUE(header_tip.contains("not validated probabilities")) << header_tip.toStdString();
    bool metric_explained = false;
    for (const QLabel* found : dialog.findChildren<QLabel*>()) {
        if (found->objectName() == "metric") metric_explained = found->toolTip().contains("Confidence");
    }
    EXPECT_TRUE(metric_explained);
}

TEST(DemoTargetTest, TheDemoSaysItIsReproducibleAndANewTargetIsANewSeed) {
    WindowFixture fixture;
    MainWindow& window = fixture.window();
    ExperimentsPage* page = window.experiments_page();
    EXPECT_FALSE(page->demo_row()->isVisibleTo(page));
    // The row with the seed belongs to the simulation source alone: it is hidden before this
    // choice and must appear with it.
    page->select_source("simulation");
    EXPECT_TRUE(page->demo_row()->isVisibleTo(page));
    EXPECT_TRUE(page->demo_seed()->text().contains("seed 42")) << page->demo_seed()->text().toStdString();
    page->new_target_button()->click();
    // The new seed is not known in advance, so the test reads it from the session's protocol,
    // checks that it differs from 42, and then expects the same number in the settings, in the
    // demo row and in the status line. A seed changed in only one of these places would fail.
    const long long seed = window.session().protocol().integer("seed");
    EXPECT_NE(seed, 42);
    EXPECT_EQ(fixture.config().settings["protocol"]["seed"], seed);
    EXPECT_TRUE(page->demo_seed()->text().contains(QString("seed %1").arg(seed)));
    EXPECT_TRUE(window.status_line()->text().contains(QString::number(seed)));
}

TEST(InternalNamesTest, EveryNameTheUserSeesHasAPlainExplanation) {
    WindowFixture fixture;
    MainWindow& window = fixture.window();
    ExperimentsPage* page = window.experiments_page();
    for (QComboBox* box : {page->strategy_box(), page->mode_box()}) {
        // The explanation is looked up on each entry and not on the box, so that every choice in
        // the list carries its own. An entry added without a tooltip fails and is named in the
        // message.
        for (int index = 0; index < box->count(); ++index) {
            EXPECT_FALSE(box->itemData(index, Qt::ToolTipRole).toString().isEmpty()) << box->itemText(index).toStdString();
        }
    }
    // The descriptions under the selectors follow the choice.
    page->strategy_box()->setCurrentText("random");
    EXPECT_TRUE(page->strategy_description_label()->text().startsWith("Control condition"));
    page->strategy_box()->setCurrentText("field");
    EXPECT_TRUE(page->strategy_description_label()->text().startsWith("Default."));
    page->select_mode("evaluation");
    EXPECT_TRUE(page->mode_description_label()->text().contains("assigns the target"));

    ui::ProtocolDialog protocol(window.session().protocol(), &window);
    int captions = 0;
    for (const QLabel* caption : protocol.findChildren<QLabel*>()) {
        // A label counts as a field's caption only when it is tied to an input through its buddy;
        // other labels need no explanation here.
        if (!caption->buddy()) continue;
        ++captions;
        EXPECT_FALSE(caption->toolTip().isEmpty()) << caption->text().toStdString();
        if (caption->text() == "Isi min ms") {
            EXPECT_TRUE(tip_words(caption).contains("Range: 0 to 5000 ms")) << caption->toolTip().toStdString();
        }
    }
    // Guards the loop above, which would also pass if it found no captions at all. A field added
    // to the protocol dialog or taken out of it changes this number.
    EXPECT_EQ(captions, 37);

    fixture.store().create_participant("P001");
    // The analysis dialog is built for a stored session, so a participant and a finished session
    // have to exist first.
    const std::string session = store_finished_session(fixture.store(), {.participant = "P001"});
    ui::AnalysisDialog analysis(fixture.store(), session, &window);
    for (QComboBox* box : {analysis.channel(), analysis.feature()}) {
        for (int index = 0; index < box->count(); ++index) {
            EXPECT_FALSE(box->itemData(index, Qt::ToolTipRole).toString().isEmpty()) << box->itemText(index).toStdString();
        }
    }
}

TEST(MenusTest, MenusShortcutsAndTheFirstSessionGuide) {
    WindowFixture fixture;
    MainWindow& window = fixture.window();
    QStringList menus;
    std::map<QString, QKeySequence> shortcuts;
    // Collects the menu titles in their order and the shortcuts by action text. The texts keep the
    // ampersand that marks the access key, so lookups must spell it the same way. Looking up a
    // text that is not there gives an empty shortcut and not an error.
    for (QAction* top : window.menu_bar()->actions()) {
        menus << top->text();
        for (QAction* action : top->menu()->actions()) shortcuts[action->text()] = action->shortcut();
    }
    EXPECT_EQ(menus, (QStringList{"&File", "&Session", "&View", "&Help"}));
    // The standard keys are compared, not fixed letters, so the expectation follows whatever the
    // platform binds to quitting, help and finding.
    EXPECT_EQ(shortcuts["&Quit"], QKeySequence(QKeySequence::Quit));
    EXPECT_EQ(shortcuts["&First session guide"], QKeySequence(QKeySequence::HelpContents));
    EXPECT_EQ(shortcuts["F&ilter or search this page"], QKeySequence(QKeySequence::Find));

    // Ctrl+F reaches the records filter; the guide covers both ways to a first session.
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // An exposed window is not yet the active one, and hasFocus is true only in the active window.
    // Without this step the focus check below could fail although the shortcut works.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    window.navigate(MainWindow::Dashboard);
    QTest::keyClick(&window, Qt::Key_F, Qt::ControlModifier);
    EXPECT_TRUE(window.dashboard_page()->session_filter()->hasFocus());
    const QString guide = ui::first_session_guide();
    EXPECT_TRUE(guide.contains("Without a webcam"));
    EXPECT_TRUE(guide.contains("With a webcam"));
    // A session menu action cannot start what the start button would refuse.
    QAction* start = nullptr;
    // Entry 1 of the menu bar is the session menu, by the order checked above. A menu inserted
    // before it would move this index.
    for (QAction* action : window.menu_bar()->actions()[1]->menu()->actions()) {
        if (action->text() == "&Start session") start = action;
    }
    ASSERT_NE(start, nullptr);
    start->trigger();
    // Nothing has been set up in this new window, so the trigger must leave the controller without
    // a worker.
    EXPECT_EQ(window.session().worker(), nullptr);
}

TEST(BadInputTest, DuplicatePseudonymsAndOverlongInputAreRefusedPlainly) {
    WindowFixture fixture;
    MainWindow& window = fixture.window();
    ui::ParticipantsPage& page = *window.participants_page();
    page.new_pid()->setText("P001");
    page.add_participant();
    page.new_pid()->setText("P001");
    QString shown;
    // The answer is queued before the call, because the message box opens inside add_participant
    // and waits there. The first add needs no answer, since P001 is still new; the second is
    // refused and leaves one participant in the store.
    answer_next_box(QMessageBox::Ok, &shown);
    page.add_participant();
    EXPECT_EQ(shown, "P001 already exists");
    EXPECT_EQ(fixture.store().participants().size(), 1u);

    page.new_pid()->clear();
    // Of 80 typed letters 32 remain: the field itself holds the limit while the user types, before
    // anything is submitted.
    QTest::keyClicks(page.new_pid(), QString(80, 'a'));
    EXPECT_EQ(page.new_pid()->text().size(), 32);
    EXPECT_LE(window.dashboard_page()->session_filter()->maxLength(), 200);

    // The protocol dialog: Cancel keeps the protocol, and text fields are bounded.
    ui::ProtocolDialog dialog(window.session().protocol(), &window);
    QPushButton* cancel = nullptr;
    for (QPushButton* found : dialog.findChildren<QPushButton*>()) {
        if (found->text() == "Cancel") cancel = found;
    }
    ASSERT_NE(cancel, nullptr);
    // A QLineEdit accepts 32767 characters unless it is given a limit, so a text field added
    // without one fails here. The editors inside spin boxes are found by the same search and have
    // to be skipped.
    for (QLineEdit* edit : dialog.findChildren<QLineEdit*>()) {
        if (qobject_cast<QAbstractSpinBox*>(edit->parent())) continue;  // a number field's own editor
        EXPECT_LE(edit->maxLength(), 80) << edit->accessibleName().toStdString();
    }
    // Shown with show and not exec, so the test keeps control, can click the button itself and
    // read the result straight afterwards.
    dialog.show();
    cancel->click();
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST(OneClickActionsTest, PersonalCalibrationSaysWhatItCreated) {
    WindowFixture fixture;
    MainWindow& window = fixture.window();
    // No participant was added beforehand, so preparing the calibration has to create one by
    // itself, and the status line must tell the user so.
    window.session().prepare_personal_model();
    EXPECT_EQ(window.status_line()->text(), "Participant P001 created for calibration");
}

TEST(StaleStateTest, TextsFollowTheStateTheyDescribe) {
    WindowFixture fixture;
    MainWindow& window = fixture.window();
    ExperimentsPage* page = window.experiments_page();

    // A finished session's summary goes when the set-up changes, and after "Delete all".
    const auto finish = [&] {
        // Sets by hand the texts that a finished run leaves behind, so no session has to run. It
        // is called again before each action that should clear them, since the first action has
        // already reset everything.
        page->progress()->setValue(page->progress()->maximum());
        page->progress()->setFormat("Complete · 160 probes");
        page->set_message("Synthetic demo saved · No participant word or camera signal was measured");
    };
    finish();
    page->select_source("simulation");
    // "%p%" is the default format of QProgressBar, a plain percentage; seeing it again shows that
    // the summary text is gone from the bar.
    EXPECT_EQ(page->progress()->format(), "%p%");
    EXPECT_EQ(page->message()->text(), "No active session");
    finish();
    // Deleting everything asks for confirmation, so the Yes is queued before the request is made.
    answer_next_box(QMessageBox::Yes);
    window.settings_page()->all_deletion_requested();
    EXPECT_EQ(page->progress()->format(), "%p%");
    EXPECT_EQ(page->message()->text(), "No active session");

    // The calibration hint ends with the calibration set-up.
    window.session().prepare_personal_model();
    EXPECT_TRUE(page->message()->text().startsWith("Collect at least four"));
    page->select_mode("blind");
    EXPECT_EQ(page->message()->text(), "No active session");

    // The palette caption names the palette in use.
    const std::map<std::string, QString> captions = {{"Dawn Pink", "Dawn Pink · #F3E9E5 · RGB 243, 233, 229"},
                                                     {"Dark", "Dark · #0C121A · RGB 12, 18, 26"},
                                                     {"Light", "Light · #F2F5F6 · RGB 242, 245, 246"}};
    // Each caption gives one colour twice, in hex and in decimal: F3, E9 and E5 are 243, 233 and
    // 229. When a palette's colour changes, both forms have to change here.
    for (const auto& [theme, caption] : captions) {
        window.settings_page()->theme_box()->setCurrentText(QString::fromStdString(theme));
        EXPECT_EQ(window.settings_page()->palette_caption()->text(), caption);
    }
    window.settings_page()->theme_box()->setCurrentText("System");
    // Only the start is compared for "System", because the rest depends on the colours it resolves
    // to.
    EXPECT_TRUE(window.settings_page()->palette_caption()->text().startsWith("System · "));
}

TEST(SmallLayoutTest, PopupsShowEveryItemAndFinishedProgressIsReadableInEveryTheme) {
    WindowFixture fixture;
    MainWindow& window = fixture.window();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ExperimentsPage* page = window.experiments_page();
    // Ticking this box reveals the navigation entry of the records page, which stays hidden
    // otherwise.
    window.research_tools_box()->setChecked(true);
    // Every short list opens with all its items in view: no scroll arrow hides one of them, with
    // the current item first, in the middle or last.
    struct Popup {
        int page;
        QComboBox* box;
    };
    for (const Popup popup : {Popup{MainWindow::Experiments, page->source_box()},
                              Popup{MainWindow::Experiments, page->strategy_box()},
                              Popup{MainWindow::Experiments, page->mode_box()},
                              Popup{MainWindow::Dashboard, window.dashboard_page()->data_filter()}}) {
        window.navigate(popup.page);
        // For the five data conditions these are positions 0, 2 and 4. A popup may be placed by
        // its current item, so a list can fit with one choice and be cut off with another.
        for (const int current : {0, popup.box->count() / 2, popup.box->count() - 1}) {
            popup.box->setCurrentIndex(current);
            popup.box->showPopup();
            process_events_for(30);
            const QAbstractItemView* view = popup.box->view();
            // A scroll range of 0 means that the list has nothing to scroll to. That alone does
            // not rule out a row cut at the edge, so each row's rectangle is checked too. bottom()
            // is the last pixel inside a rectangle, hence the strict comparison: a row of 30
            // pixels at the top ends at 29 and fits a viewport of 30.
            EXPECT_EQ(view->verticalScrollBar()->maximum(), 0) << popup.box->currentText().toStdString();
            for (int row = 0; row < popup.box->count(); ++row) {
                const QRect item = view->visualRect(view->model()->index(row, 0));
                EXPECT_TRUE(item.top() >= 0 && item.bottom() < view->viewport()->height())
                    << popup.box->currentText().toStdString() << ": row " << row << " at " << item.top() << "-"
                    << item.bottom() << " of " << view->viewport()->height();
            }
            // Closed before the next round, so that each popup opens anew with its own current
            // item.
            popup.box->hidePopup();
        }
    }
    window.navigate(MainWindow::Experiments);
    QProgressBar* bar = page->progress();
    bar->setRange(0, 160);
    // The value equals the maximum, so the fill covers the whole bar and the caption has to be
    // readable on the accent colour.
    bar->setValue(160);
    bar->setFormat("Complete · 160 probes");
    for (const char* theme : kThemes) {
        window.set_theme(theme);
        process_events_for(20);
        const QImage image = bar->grab().toImage();
        const QColor fill(ui::paint_palette(&window).accent);
        // The caption's colour is measured, not looked up: the pixel that differs most from the
        // fill counts as text, because smoothed letter edges blend into the fill and would lower
        // an average. Only the middle half of the height is scanned, rows 5 to 14 of a bar 20
        // pixels high, which leaves out the upper and lower edges. The start value 1.0 is the
        // lowest possible ratio.
        double best = 1.0;
        for (int x = 0; x < image.width(); ++x) {
            for (int y = image.height() / 4; y < image.height() * 3 / 4; ++y) best = std::max(best, contrast(image.pixelColor(x, y), fill));
        }
        EXPECT_GE(best, 4.5) << theme;
    }
}

TEST(SmallLayoutTest, TheAtlasShowsAllFifteenNeighbours) {
    WindowFixture fixture;
    MainWindow& window = fixture.window();
    window.resize(1440, 900);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.navigate(MainWindow::Atlas);
    ui::AtlasPage* atlas = window.atlas_page();
    atlas->word_search()->setText("tiger");
    atlas->find_neighbors();
    process_events_for(30);
    QTableWidget* neighbours = atlas->findChild<QTableWidget*>();
    ASSERT_NE(neighbours, nullptr);
    ASSERT_EQ(neighbours->rowCount(), 15);
    // The viewport leaves out the header, so its height is what the rows really get. Rows of 28
    // pixels would need 15 * 28 = 420; with less, the last neighbours could be reached only by
    // scrolling. The first row's height stands for all of them.
    EXPECT_GE(neighbours->viewport()->height(), 15 * neighbours->rowHeight(0));
}

}  // namespace
}  // namespace tavrin::test
