// Real windows under Xvfb: every page and dialog in every theme, saved as PNG for a person to
// judge, and checked for the theme's background and for texts that do not fit their widgets.
#include "config/appearance.hpp"
#include "core/error.hpp"
#include "ui/dialogs/consent_dialog.hpp"
#include "ui/dialogs/protocol_dialog.hpp"
#include "ui/dialogs/reanalysis_dialog.hpp"
#include "ui/dialogs/result_dialog.hpp"
#include "ui/dialogs/text_dialog.hpp"
#include "ui/dialogs/welcome_dialog.hpp"
#include "ui/message_box.hpp"
#include "ui/pages/experiments_page.hpp"
#include "ui/session/session_controller.hpp"
#include "ui_support.hpp"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

using namespace tavrin;
using namespace tavrin::test;
using namespace tavrin::ui;
namespace fs = std::filesystem;

namespace {

constexpr const char* kThemes[] = {"Dawn Pink", "Dark", "Light", "System"};

// Indexed by the page numbers that navigate takes, so the order must match the page order in
// MainWindow; otherwise pictures are saved under the wrong names. The array has kPageCount
// entries, and a name left out would leave a null pointer at its end.
const char* const kPageNames[MainWindow::kPageCount] = {
    "home", "experiments", "camera", "participants", "dashboard", "models", "atlas", "settings", "limitations"};

// Each screen size gets its own folder, such as 1920x1080, so runs on different screens do not
// overwrite each other's pictures. A folder that already exists is reused.
fs::path gallery_dir() {
    const QSize screen = QGuiApplication::primaryScreen()->size();
    const fs::path dir =
        fs::path(TAVRIN_GALLERY_DIR) / (std::to_string(screen.width()) + "x" + std::to_string(screen.height()));
    fs::create_directories(dir);
    return dir;
}

// Turns a theme's name into a part of a file name: "Dawn Pink" becomes "dawn-pink". The cast to
// unsigned char is needed because tolower is undefined for negative values. The text is a copy, so
// the caller's string stays as it was.
std::string slug(std::string text) {
    for (char& c : text) c = c == ' ' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Pending events run first, so the picture shows the latest layout. A failed ASSERT returns from
// this helper only: the test is marked as failed, but the caller goes on with the next picture.
void save(QWidget* widget, const fs::path& path) {
    QApplication::processEvents();
    const QImage image = widget->grab().toImage();
    ASSERT_TRUE(image.save(QString::fromStdString(path.string()), "PNG")) << path;
}

// A session whose result fills every part of the result dialog.
std::string field_session(ResearchStore& store) {
    // Two of the four checks are false, permutation and confirmation, which goes with the null
    // prediction and the status text. The lists are filled so that the dialog also has to lay out
    // its ranking, hot zone and letter profile.
    Json result = Json::parse(R"({
        "prediction": null, "status": "No word verified: the permutation check failed.", "strategy": "semantic-field",
        "trials": 160, "ranking": [{"word": "harbor", "score": 0.4121}, {"word": "anchor", "score": 0.2012},
        {"word": "island", "score": 0.1103}, {"word": "vessel", "score": 0.0511}, {"word": "marina", "score": 0.0402}],
        "permutation": {"p_value": 0.084, "permutations": 200}, "leader_stability": {"half_ranks": [1, 3]},
        "confirmation": {"complete_rounds": 2, "round_wins": 1, "reason": "The leader won one of two fresh rounds."},
        "checks": {"separation": true, "permutation": false, "stability": true, "confirmation": false},
        "hot_zone": {"members": [{"word": "harbor"}, {"word": "anchor"}, {"word": "island"}, {"word": "vessel"},
                                 {"word": "marina"}, {"word": "coast"}, {"word": "pier"}, {"word": "dock"}, {"word": "bay"}]},
        "letter_profile": {"lengths": [{"length": 6, "probability": 0.41}, {"length": 5, "probability": 0.22},
                                       {"length": 7, "probability": 0.14}, {"length": 4, "probability": 0.09}],
                           "positions": [{"position": 1, "letters": [{"letter": "h", "probability": 0.31}, {"letter": "a", "probability": 0.22}, {"letter": "m", "probability": 0.1}]},
                                         {"position": 2, "letters": [{"letter": "a", "probability": 0.44}, {"letter": "n", "probability": 0.2}]},
                                         {"position": 3, "letters": [{"letter": "r", "probability": 0.19}, {"letter": "c", "probability": 0.12}, {"letter": "s", "probability": 0.08}]}]}})");
    const std::string participant = store.create_participant();
    const std::vector<std::string> words{"harbor", "anchor", "island", "vessel", "marina"};
    const std::string session =
        store.create_session(participant, "blind", false, Json{{"candidate_words", words}, {"candidate_count", 20000}});
    store.commit(session, result);
    return session;
}

// A locked field-search prediction with its revealed target: the longest result dialog.
std::string locked_session(ResearchStore& store) {
    // Calls field_session for a participant and a full result, so each call adds two sessions to
    // the store and returns the second. That session belongs to the first participant listed, who
    // need not be the one just created.
    const std::string id = field_session(store);
    const std::string session = store.create_session(store.participants()[0]["id"].get<std::string>(), "blind", false,
                                                     Json{{"candidate_words", {"harbor", "anchor"}}, {"candidate_count", 20000}});
    Json result = store.session(id)["result"];
    // Only the prediction, the status and the checks are replaced; ranking, hot zone and letter
    // profile stay as they were. All four checks turn true to agree with a locked prediction.
    result["prediction"] = "harbor";
    result["status"] = "Locked: harbor with 100.0% confidence after every check passed.";
    result["checks"] = {{"separation", true}, {"permutation", true}, {"stability", true}, {"confirmation", true}};
    // The prediction is committed before the target is revealed, because in a blind session the
    // target becomes known only afterwards.
    store.commit(session, result);
    store.reveal(session, "harbor");
    return session;
}

}  // namespace

TEST(GalleryTest, EveryPageInEveryThemeAndSize) {
    const fs::path dir = gallery_dir();
    WindowFixture fixture;
    MainWindow& window = fixture.window();
    // Reveals navigation entries that are hidden by default, so that they appear in the pictures
    // and in the clipping check.
    window.research_tools_box()->setChecked(true);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QSize screen = QGuiApplication::primaryScreen()->size();
    // The minimum size, and the whole screen where it is larger.
    std::vector<QSize> sizes{QSize(1280, 720)};
    // The screen must be larger in both directions to count: 1920 x 1080 gives two sizes, with the
    // full screen first, while 1280 x 1024 gives only the minimum because its width is no greater.
    if (screen.width() > 1280 && screen.height() > 720) sizes.insert(sizes.begin(), screen);
    for (const char* theme : kThemes) {
        window.set_theme(theme);
        const Palette& colors = palette_for(window.theme());
        for (const QSize& size : sizes) {
            window.resize(size);
            for (int index = 0; index < MainWindow::kPageCount; ++index) {
                window.navigate(index);
                process_events_for(30);
                // Theme, size, page number and page name all go into the file name, as in
                // "dark-1280x720-0-home", so no picture in a run replaces another.
                const std::string name = slug(theme) + "-" + std::to_string(size.width()) + "x" +
                                         std::to_string(size.height()) + "-" + std::to_string(index) + "-" +
                                         kPageNames[index];
                save(&window, dir / (name + ".png"));
                const QImage image = window.grab().toImage();
                // The grabbed image is measured in device pixels, so it is divided by the ratio
                // first: 2560 x 1440 at a ratio of 2 is a window of 1280 x 720. A difference means
                // that the window did not take the requested size, for instance because a page
                // needs more room.
                EXPECT_EQ(image.size() / image.devicePixelRatio(), size) << name;
                // This point has to show plain background on every page; a widget moved there
                // would break the check. The palette's colour is put in lower case to match the
                // form that pixel_name returns.
                EXPECT_EQ(pixel_name(image, 230, 10), QString(colors.bg).toLower()) << name;
                EXPECT_EQ(clipped_widgets(&window), "") << name;
            }
        }
    }
}

TEST(GalleryTest, EveryDialogInEveryTheme) {
    const fs::path dir = gallery_dir();
    WindowFixture fixture;
    MainWindow& window = fixture.window();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The sessions are stored once, before the loop over the themes; the dialogs only read them
    // and are built again for each theme.
    const std::string session = field_session(fixture.store());
    const std::string locked = locked_session(fixture.store());
    const QSize available = QGuiApplication::primaryScreen()->availableSize();
    for (const char* theme : kThemes) {
        window.set_theme(theme);
        // Filled after set_theme, so that no dialog carries styling over from the theme before.
        // The dialogs have the window as parent but are deleted here at the end of each pass; a Qt
        // child that is deleted first leaves its parent's list, so it is not deleted twice.
        std::vector<std::pair<std::string, std::unique_ptr<QWidget>>> dialogs;
        dialogs.emplace_back("welcome", std::make_unique<WelcomeDialog>(&window));
        dialogs.emplace_back("consent", std::make_unique<ConsentDialog>(&window));
        dialogs.emplace_back("protocol", std::make_unique<ProtocolDialog>(window.session().protocol(), &window));
        dialogs.emplace_back("candidates",
                             std::make_unique<TextDialog>("Supported candidates · read only",
                                                          "Choose privately. Do not select or enter the "
                                                          "target before a blind prediction.\n\nharbor  ·  anchor",
                                                          &window));
        dialogs.emplace_back("result", std::make_unique<ResultDialog>(window, session));
        dialogs.emplace_back("result-locked", std::make_unique<ResultDialog>(window, locked));
        dialogs.emplace_back("reanalysis", std::make_unique<ReanalysisDialog>(fixture.store(), shipped_vocabulary(),
                                                                              session, &window));
        auto box =
            std::make_unique<QMessageBox>(QMessageBox::Warning, "Invalid protocol",
                                          "Maximum timing must be at least the minimum", QMessageBox::Ok, &window);
        // Turns off the box's own guess whether a text is rich text, so the message appears letter
        // for letter.
        box->setTextFormat(Qt::PlainText);
        dialogs.emplace_back("warning", std::move(box));
        for (auto& [name, dialog] : dialogs) {
            dialog->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get())) << name;
            process_events_for(30);
            const std::string file = slug(theme) + "-dialog-" + name;
            save(dialog.get(), dir / (file + ".png"));
            // The frame's geometry includes the title bar and borders, and the available area
            // leaves out space the desktop reserves, so the whole dialog has to fit and not only
            // its contents.
            EXPECT_LE(dialog->frameGeometry().height(), available.height()) << file;
            EXPECT_LE(dialog->frameGeometry().width(), available.width()) << file;
            EXPECT_EQ(clipped_widgets(dialog.get()), "") << file;
            EXPECT_EQ(reading_order_problems(dialog.get()), "") << file;
            // A desktop's button icons would sit over the text of an "OK".
            for (const QDialogButtonBox* box : dialog->findChildren<QDialogButtonBox*>()) {
                for (const QAbstractButton* button : box->buttons()) EXPECT_TRUE(button->icon().isNull()) << file;
            }
            // From 1440 x 900 up the whole result shows without scrolling, all five ranking rows,
            // the prediction, the checks and the target line included.
            if (name.starts_with("result") && available.height() >= 900 - 48) {
                // Reached for both result dialogs when the free height is at least 852 pixels;
                // below that they may scroll. A scroll bar whose maximum is 0 has nowhere to go,
                // so the contents fit.
                for (const QScrollArea* area : dialog->findChildren<QScrollArea*>()) {
                    EXPECT_EQ(area->verticalScrollBar()->maximum(), 0) << file;
                }
            }
            // Closed before the next one opens, so that dialogs do not pile up on the screen. The
            // object itself lives until the vector is destroyed.
            dialog->close();
        }
    }
}
