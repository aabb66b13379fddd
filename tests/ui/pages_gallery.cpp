// Real windows under Xvfb: the models, atlas, settings and limitations pages on populated data in
// the "Dawn Pink" and "Dark" themes, saved as PNG for a person to judge.
#include "core/random.hpp"
#include "training/trainer.hpp"
#include "ui/charts/semantic_map.hpp"
#include "ui/pages/atlas_page.hpp"
#include "ui/pages/models_page.hpp"
#include "ui/pages/settings_page.hpp"
#include "ui_support.hpp"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <iostream>

using namespace tavrin;
using namespace tavrin::test;
using namespace tavrin::ui;
namespace fs = std::filesystem;

namespace {

// Stores 32 windows, 8 of them targets, and then commits the session.
void calibration_session(ResearchStore& store, const std::string& participant, Random& rng) {
    const std::string id = store.create_session(participant, "calibration", false,
                                                Json{{"feature_version", "1.0.0"}, {"protocol", {{"version", "3"}}}});
    for (int trial = 0; trial < 32; ++trial) {
        const bool target = trial % 4 == 0;
        ResponseWindow window;
        window.series.resize(16, 3);
        for (int r = 0; r < 16; ++r) {
            // The divisor is the sample count minus one, so the 16 times run from -0.5 to exactly
            // 1.5.
            window.times.push_back(-0.5 + 2.0 * r / 15);
            // The condition is added as a number: true raises samples 7 to 15 of a target by 1.0,
            // over noise scaled by 0.4.
            for (int c = 0; c < 3; ++c) window.series(r, c) = static_cast<float>(rng.normal() * 0.4 + (target && r > 6));
        }
        const Eigen::VectorXf means = window.series.colwise().mean();
        window.vector.assign(means.data(), means.data() + means.size());
        window.baseline.assign(3, 0.0f);
        window.quality = 0.9;
        window.valid = true;
        store.save_window(id, trial, window, Json{{"label", target ? 1 : 0}, {"probe_kind", "word"}});
    }
    store.commit(id, Json{{"prediction", nullptr}});
}

}  // namespace

// Fills the store, trains one model, searches the atlas for a word and then photographs four pages
// in two themes. The data steps come first because the pictures show whatever the pages hold at
// that moment.
TEST(PagesGallery, ModelsAtlasSettingsAndLimitationsInDawnPinkAndDark) {
    WindowFixture fixture;
    const std::string participant = fixture.store().create_participant();
    Random rng(5);
    // Five sessions are above the four that training needs before it can give a model.
    for (int i = 0; i < 5; ++i) calibration_session(fixture.store(), participant, rng);
    MainWindow& window = fixture.window();
    window.resize(1440, 900);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    window.refresh_participants();
    window.select_participant(participant);

    // A real model for the models page.
    window.navigate(MainWindow::Models);
    ModelsPage* models = window.models_page();
    models->set_training_work([](const std::vector<TrainingTrial>& trials, const fs::path& output,
                                 const ProgressCallback& progress) { return Trainer(42, 9).train(trials, output, progress); });
    // The result dialog is modal and would stay over the window, so its closing is arranged before
    // training starts.
    on_next_modal([](QWidget* modal) { modal->close(); }, 600000);
    models->train_model();
    // This wait keeps the event loop turning, which the job needs to report its end. The button
    // must be enabled again as well, as a sign that the page has finished its own update.
    QTRY_VERIFY_WITH_TIMEOUT(!window.job_running() && models->train_button()->isEnabled(), 600000);
    // Some more turns let events queued at the end of the job be handled before a row is selected.
    process_events_for(300);
    models->model_table()->selectRow(0);

    window.atlas_page()->word_search()->setText("tiger");
    window.atlas_page()->find_neighbors();

    const fs::path dir = gallery_shots_dir(fs::path(TAVRIN_GALLERY_DIR) / "pages");
    for (const char* theme : {"Dawn Pink", "Dark"}) {
        // The theme is changed through the settings page's own box, the way a user would do it.
        window.settings_page()->theme_box()->setCurrentText(theme);
        const std::string suffix = std::string(theme) == "Dark" ? "dark" : "dawn-pink";
        // Naming std::pair in the first element fixes the type of the list, so the others can be
        // plain braces. Four pages in two themes give eight files, such as "atlas-dark.png" and
        // "models-dawn-pink.png".
        for (const auto& [page, name] : {std::pair{MainWindow::Models, "models"}, {MainWindow::Atlas, "atlas"},
                                         {MainWindow::Settings, "settings"}, {MainWindow::Limitations, "limitations"}}) {
            window.navigate(page);
            save_shot(&window, dir / (std::string(name) + "-" + suffix + ".png"));
        }
    }
    std::cout << "shots in " << dir << "\n";
}
