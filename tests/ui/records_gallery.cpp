// Real windows under Xvfb: the research records pages and the replay and analysis dialogs on
// populated data, in the Dawn Pink and Dark themes, saved as PNG for a person to judge.
#include "camera/session_recorder.hpp"
#include "contracts/feature_layout.hpp"
#include "records_support.hpp"
#include "support/labelled_session.hpp"
#include "ui/dialogs/analysis_dialog.hpp"
#include "ui/dialogs/replay_dialog.hpp"
#include "ui/pages/dashboard_page.hpp"
#include "ui/pages/participants_page.hpp"
#include "ui_support.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QTableWidget>
#include <QTest>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <gtest/gtest.h>

using namespace tavrin;
using namespace tavrin::test;
using namespace tavrin::ui;
namespace fs = std::filesystem;

namespace {

// A retained recording of a face-like picture with landmarks, over four probes.
std::string recorded_session(ResearchStore& store) {
    // This session gets events but no commit or reveal, so it carries no prediction, unlike the
    // finished ones the test stores.
    const std::string id = store.create_session("P001", "blind", false, Json{{"candidate_count", 20000}});
    const cv::Size size(640, 480);
    SessionRecorder recorder(store.session_dir(id), 30.0, size);
    MatrixXfR points(120, 3);
    for (int i = 0; i < 120; ++i) {
        // The 120 points lie 3 degrees apart on an ellipse given as fractions of the frame. Its
        // centre is 0.5 of 640, or 320, and 0.48 of 480, or 230.4, with radii of about 102 by 115
        // pixels, so the outline follows the face drawn below.
        const double angle = i * 6.283185307 / 120.0;
        points(i, 0) = static_cast<float>(0.5 + 0.16 * std::cos(angle));
        points(i, 1) = static_cast<float>(0.48 + 0.24 * std::sin(angle));
        points(i, 2) = 0.0f;
    }
    for (int frame = 0; frame < 60; ++frame) {
        cv::Mat image(size, CV_8UC3, cv::Scalar(70, 60, 55));
        cv::ellipse(image, {320, 230}, {100, 120}, 0, 0, 360, cv::Scalar(120, 150, 200), cv::FILLED);
        // Frames start at 1.0 s and are a thirtieth of a second apart, so frame 59 falls at about
        // 2.97 s. The trial onsets below are on this same clock.
        const std::int64_t capture_ns = 1'000'000'000LL + frame * 33'333'333LL;
        recorder.write_frame(image, capture_ns, frame, std::nullopt);
        FeatureSample sample;
        sample.capture_ns = capture_ns + 4'000'000;
        sample.processed_ns = sample.capture_ns + 9'000'000;
        sample.values.assign(FEATURE_COUNT, 0.0f);
        // Quality swings between 0.3 and 0.9 with a period of about 38 frames, so the 60 samples
        // cover just over one and a half waves.
        sample.quality = 0.6 + 0.3 * std::sin(frame / 6.0);
        sample.landmarks = points;
        recorder.write_sample(sample);
    }
    recorder.close();
    for (int trial = 0; trial < 4; ++trial) {
        // The four probe texts are indexed by trial, so a longer loop needs more of them. Onsets
        // run 1.0, 1.45, 1.9 and 2.35 s, all inside the recording, while entropy falls through
        // 9.9, 8.2, 6.5 and 4.8.
        store.append_event(id, "trial",
                           {{"trial_index", trial},
                            {"probe", {{"text", std::vector<std::string>{"harbor", "letter A", "5 letters", "animal"}[trial]}}},
                            {"response", {{"quality", 0.82 - 0.05 * trial}}},
                            {"entropy", 9.9 - 1.7 * trial},
                            {"timing", {{"onset_ns", 1'000'000'000LL + trial * 450'000'000LL}}}});
    }
    return id;
}

}  // namespace

// The data is built once and then shot four times per theme. Only clipped widgets and windows that
// never appear fail the test; the streamed theme name tells which pass it was.
TEST(RecordsGalleryTest, RecordsPagesAndDialogsInDawnPinkAndDark) {
    const fs::path dir = gallery_shots_dir(TAVRIN_GALLERY_DIR);
    WindowFixture fixture;
    ResearchStore& store = fixture.store();
    for (const char* id : {"P001", "P002", "lab-07"}) store.create_participant(std::string(id));
    store_finished_session(store, {.prediction = "tiger", .ranking = {"tiger", "lion"}, .target = "tiger"});
    // A null prediction beside a ranking is an abstention, shown here next to a hit, a miss and a
    // simulated run.
    store_finished_session(store, {.prediction = nullptr, .ranking = {"otter", "seal"}, .target = "otter"});
    store_finished_session(store, {.participant = "P002", .mode = "evaluation", .prediction = "harbor",
                                   .ranking = {"anchor", "harbor"}, .target = "anchor"});
    store_finished_session(store, {.participant = "lab-07", .simulated = true, .prediction = "fox",
                                   .ranking = {"fox"}, .target = "fox"});
    const std::string labelled = tavrin::testing::labelled_session(store, "P002", 24);
    const std::string recorded = recorded_session(store);

    MainWindow& window = fixture.window();
    window.research_tools_box()->setChecked(true);
    window.resize(1440, 900);
    window.show();
    // A window that is not yet exposed may have nothing painted to save, so a time-out ends the
    // test.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    DashboardPage& dashboard = *window.dashboard_page();
    for (const char* theme : {"Dawn Pink", "Dark"}) {
        const std::string prefix = std::string(theme) == "Dark" ? "dark-" : "dawn-pink-";
        window.set_theme(theme);
        window.navigate(MainWindow::Participants);
        window.participants_page()->participant_table()->selectRow(1);
        save_shot(&window, dir / (prefix + "participants.png"));
        EXPECT_EQ(clipped_widgets(&window), "") << theme;

        window.navigate(MainWindow::Dashboard);
        // The condition is set before the search because it decides which rows exist. The recorded
        // session is then found by id, not by a fixed row.
        dashboard.data_filter()->setCurrentIndex(1);
        for (std::size_t row = 0; row < dashboard.displayed_count(); ++row) {
            if (dashboard.displayed_session(row)["id"] == recorded) dashboard.session_table()->selectRow(static_cast<int>(row));
        }
        save_shot(&window, dir / (prefix + "dashboard.png"));
        EXPECT_EQ(clipped_widgets(&window), "") << theme;

        // Both dialogs are built after set_theme and dismissed within the pass, so each theme gets
        // fresh ones.
        ReplayDialog replay(store, recorded, &window);
        replay.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&replay));
        replay.seek(40);
        save_shot(&replay, dir / (prefix + "replay.png"));
        EXPECT_EQ(clipped_widgets(&replay), "") << theme;
        replay.done(0);

        AnalysisDialog analysis(store, labelled, &window);
        analysis.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&analysis));
        analysis.channel()->setCurrentText("semantic_label");
        // The index skips three whole blocks of FEATURE_COUNT entries and takes entry 4, counted
        // from zero, of the fourth.
        analysis.feature()->setCurrentIndex(3 * FEATURE_COUNT + 4);
        analysis.calculate();
        save_shot(&analysis, dir / (prefix + "analysis.png"));
        EXPECT_EQ(clipped_widgets(&analysis), "") << theme;
        analysis.reject();
    }
}
