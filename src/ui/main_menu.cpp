/*
 * Fills the window's menu bar and ties its entries to controls that already exist elsewhere.
 * Session and page entries click the matching buttons, and theme entries set the settings page's
 * combo box, so the menus hold no state of their own. Enabled states and check marks are refreshed
 * when a menu is about to open. At the end, actions with shortcuts are also added to the window.
 */
#include "ui/main_menu.hpp"

#include "ui/dialogs/help_dialog.hpp"
#include "ui/main_window.hpp"
#include "ui/pages/atlas_page.hpp"
#include "ui/pages/dashboard_page.hpp"
#include "ui/pages/experiments_page.hpp"
#include "ui/pages/settings_page.hpp"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStackedWidget>

#include <array>

namespace tavrin::ui {

namespace {

// The position in this list is the page index, also used for the navigation buttons, so the order
// has to match the window's pages. A doubled ampersand shows as a plain one; a single one marks
// the access key.
constexpr std::array<const char*, MainWindow::kPageCount> kPageActions = {
    "&Find a word",   "&Guided search",      "&Camera && signal", "&Participants",   "&Evidence history",
    "Personal &model", "3D word &atlas", "&Settings && privacy", "A&bout the method"};
// These texts are passed to the theme box and compared with its current text, so they have to
// match its entries exactly and carry no access keys.
constexpr std::array<const char*, 4> kMenuThemes = {"Dawn Pink", "Dark", "Light", "System"};

// An action that presses `target` when it could be pressed, and is enabled exactly then.
QAction* pressing_action(QMenu* menu, const QString& text, QPushButton* target, const QKeySequence& keys) {
    QAction* action = menu->addAction(text);
    action->setShortcut(keys);
    // A shortcut can fire without the menu having opened, so the button's state is checked again
    // here. isHidden() reports only the button's own hiding, so a button on a page that is not in
    // view can still be pressed.
    QObject::connect(action, &QAction::triggered, target, [target] {
        if (target->isEnabled() && !target->isHidden()) target->click();
    });
    QObject::connect(menu, &QMenu::aboutToShow, action, [action, target] { action->setEnabled(target->isEnabled()); });
    return action;
}

// Moves the keyboard to the filter or search field of the page in view, if it has one.
void focus_filter(MainWindow& window) {
    // Stays null on pages other than the two below, and the command then does nothing.
    QLineEdit* field = nullptr;
    if (window.stack()->currentIndex() == MainWindow::Dashboard) field = window.dashboard_page()->session_filter();
    if (window.stack()->currentIndex() == MainWindow::Atlas) field = window.atlas_page()->word_search();
    if (!field) return;
    field->setFocus(Qt::ShortcutFocusReason);
    // Selecting the old text lets the next keystroke replace it.
    field->selectAll();
}

void build_file_menu(MainWindow& window, QMenuBar* bar) {
    QMenu* file = bar->addMenu("&File");
    QAction* export_json = file->addAction("&Export selected session as JSON");
    QObject::connect(export_json, &QAction::triggered, &window,
                     [&window] { window.dashboard_page()->export_selected("json"); });
    // Whether a session is selected can change at any time, so it is looked up each time the menu
    // opens.
    QObject::connect(file, &QMenu::aboutToShow, export_json, [&window, export_json] {
        export_json->setEnabled(window.dashboard_page()->current_session().has_value());
    });
    file->addSeparator();
    QAction* quit = file->addAction("&Quit");
    quit->setShortcut(QKeySequence::Quit);
    // The window's close handling decides: a running session is stopped and stored first.
    QObject::connect(quit, &QAction::triggered, &window, [&window] { window.close(); });
}

// The entries press the page's own buttons, so a menu command and a click run the same handlers.
void build_session_menu(MainWindow& window, QMenuBar* bar) {
    QMenu* session = bar->addMenu("&Session");
    ExperimentsPage* page = window.experiments_page();
    pressing_action(session, "&Start session", page->start_button(), QKeySequence(Qt::CTRL | Qt::Key_Return));
    pressing_action(session, "&Pause or resume session", page->pause_button(), QKeySequence(Qt::CTRL | Qt::Key_P));
    pressing_action(session, "S&top session", page->stop_button(), QKeySequence(Qt::CTRL | Qt::Key_Period));
}

void build_view_menu(MainWindow& window, QMenuBar* bar) {
    QMenu* view = bar->addMenu("&View");
    for (int index = 0; index < MainWindow::kPageCount; ++index) {
        QPushButton* entry = window.nav()[static_cast<std::size_t>(index)];
        QAction* action = view->addAction(kPageActions[static_cast<std::size_t>(index)]);
        // Index 0 gives Ctrl+1 and index 8 gives Ctrl+9. A tenth page would run past the digit
        // keys.
        action->setShortcut(QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_1 + index)));
        // A page is reachable exactly when its navigation button is: research pages follow
        // "Show research tools", and a running session holds the window on its page.
        QObject::connect(action, &QAction::triggered, entry, [entry] {
            if (entry->isEnabled() && !entry->isHidden()) entry->click();
        });
        QObject::connect(view, &QMenu::aboutToShow, action, [action, entry] {
            action->setVisible(!entry->isHidden());
            action->setEnabled(entry->isEnabled());
        });
    }
    view->addSeparator();
    QAction* find = view->addAction("F&ilter or search this page");
    find->setShortcut(QKeySequence::Find);
    QObject::connect(find, &QAction::triggered, &window, [&window] { focus_filter(window); });
    QMenu* themes = view->addMenu("T&heme");
    // The group is exclusive by default, so checking one theme unchecks the others.
    auto* group = new QActionGroup(themes);
    QComboBox* theme_box = window.settings_page()->theme_box();
    for (const char* name : kMenuThemes) {
        QAction* action = themes->addAction(name);
        action->setCheckable(true);
        group->addAction(action);
        QObject::connect(action, &QAction::triggered, theme_box, [theme_box, name] { theme_box->setCurrentText(name); });
    }
    // The theme can also be changed on the settings page, so the check mark is taken from the box
    // on each opening.
    QObject::connect(themes, &QMenu::aboutToShow, group, [group, theme_box] {
        for (QAction* action : group->actions()) action->setChecked(action->text() == theme_box->currentText());
    });
}

void build_help_menu(MainWindow& window, QMenuBar* bar) {
    QMenu* help = bar->addMenu("&Help");
    QAction* guide = help->addAction("&First session guide");
    guide->setShortcut(QKeySequence::HelpContents);
    QObject::connect(guide, &QAction::triggered, &window, [&window] { show_first_session_guide(&window); });
    QPushButton* method = window.nav()[MainWindow::Limitations];
    QAction* about = help->addAction("&About the method");
    // The state is tested again on triggering, so the window does not navigate while the page's
    // button is disabled.
    QObject::connect(about, &QAction::triggered, &window, [&window, method] {
        if (method->isEnabled()) window.navigate(MainWindow::Limitations);
    });
    QObject::connect(help, &QMenu::aboutToShow, about, [about, method] { about->setEnabled(method->isEnabled()); });
    QAction* licences = help->addAction("Third-party &licences");
    QObject::connect(licences, &QAction::triggered, &window, [&window] { window.show_licenses(); });
}

}  // namespace

// The pages, navigation buttons and menu bar have to exist before this runs, because the builders
// connect to them directly. Calling it twice would add every menu a second time.
void build_main_menu(MainWindow& window) {
    QMenuBar* bar = window.menu_bar();
    build_file_menu(window, bar);
    build_session_menu(window, bar);
    build_view_menu(window, bar);
    build_help_menu(window, bar);
    // One row of menus: a bar squeezed in the top bar would wrap into a second row instead.
    bar->setFixedSize(bar->sizeHint());
    // The shortcuts work wherever the keyboard is in the window, with every menu closed.
    for (QAction* top : bar->actions()) {
        // Only the top level of each menu is searched, which is enough because the theme entries
        // in the submenu have no shortcuts.
        for (QAction* action : top->menu()->actions()) {
            if (!action->shortcut().isEmpty()) window.addAction(action);
        }
    }
}

}  // namespace tavrin::ui
