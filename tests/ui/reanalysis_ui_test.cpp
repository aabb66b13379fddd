// The interface of re-analysis: "Re-analyse…" with two runs side by side, and a video file as the
// camera page's signal source.
#include "camera/video_file_info.hpp"
#include "core/files.hpp"
#include "core/hashing.hpp"
#include "reanalysis/derived_records.hpp"
#include "reanalysis/stored_window_session.hpp"
#include "support/face_fixture_video.hpp"
#include "ui/charts/line_chart.hpp"
#include "ui/dialogs/reanalysis_dialog.hpp"
#include "ui/pages/camera_controller.hpp"
#include "ui/pages/camera_page.hpp"
#include "ui/pages/session_records.hpp"
#include "ui_support.hpp"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tavrin;
using namespace tavrin::test;
using namespace tavrin::ui;

// Decodes one stored session twice with different strategies and checks both the records on disk
// and the two sides of the comparison. The order of the strategies matters, since the first run is
// expected on the left and the later one on the right.
TEST(ReanalysisDialogTest, ReDecodesInTheBackgroundAndSetsTwoRunsSideBySide) {
    WindowFixture fixture;
    ResearchStore& store = fixture.store();
    const std::string id =
        fixtures::store_window_session(store, store.create_participant(), fixtures::short_field_protocol(24));
    ReanalysisDialog dialog(store, shipped_vocabulary(), id);
    // No kept video: re-extraction is offered with the reason it cannot run.
    EXPECT_FALSE(dialog.reextract_button()->isEnabled());
    EXPECT_NE(dialog.reextract_status()->text().indexOf("No raw recording is available"), -1);

    for (const char* strategy : {"field", "adaptive"}) {
        dialog.strategy()->setCurrentText(strategy);
        // A new spy for each run, connected before the work starts, so the signal of the earlier
        // run cannot end the second wait.
        QSignalSpy finished(&dialog, &ReanalysisDialog::work_finished);
        dialog.redecode();
        // The call returns while the work is still going on, so the dialog is busy at this point
        // and the result has to be waited for.
        EXPECT_TRUE(dialog.busy());
        ASSERT_TRUE(wait_until([&] { return !finished.isEmpty(); }, 120000));
        EXPECT_TRUE(dialog.status()->text().startsWith("Re-decoding kept: ")) << dialog.status()->text().toStdString();
    }
    const auto records = redecodings(store.session_dir(id));
    ASSERT_EQ(records.size(), 2u);
    // The first run on the left, the newest on the right: one row per stored trial.
    EXPECT_EQ(dialog.left_run()->currentText().indexOf(" · field · stored windows"), 5);
    // The strategy name follows a prefix of five characters in the run's label, so the text is
    // found at index 5.
    EXPECT_EQ(dialog.right_run()->currentText().indexOf(" · adaptive · stored windows"), 5);
    const int trials = records.front()["trial_count"].get<int>();
    EXPECT_EQ(dialog.comparison()->rowCount(), trials);
    EXPECT_EQ(dialog.comparison()->item(0, 0)->text(), "1");
    // The chart holds one value for each stored trial, the same count as the rows of the table.
    EXPECT_EQ(static_cast<int>(dialog.right_chart()->values().size()), trials);
    // The picture is taken only when the environment asks for it; otherwise the dialog is not
    // shown at all.
    if (std::getenv("TAVRIN_SHOTS_DIR")) {
        dialog.show();
        save_shot(&dialog, gallery_shots_dir({}) / "reanalysis-dialog.png");
    }
}

TEST(VideoFileSourceTest, AFileThatIsNoVideoGetsOneSentence) {
    WindowFixture fixture;
    // The file lies next to the data directory, not in it, as a file chosen by a user would.
    const auto file = fixture.data_dir().parent_path() / "notes.avi";
    write_file_atomic(file, "not a video");
    auto seen = std::make_shared<SeenMessage>();
    expect_message(seen);
    // The call reports the failure itself, and no live source is left behind that would look like
    // a running camera.
    EXPECT_FALSE(fixture.window().camera().start_video_file(file));
    EXPECT_EQ(seen->text, "notes.avi is not a video file that can be read.");
    EXPECT_FALSE(fixture.window().camera().live().exists());
}

TEST(VideoFileSourceTest, AVideoFileStandsInForTheCameraAndSaysSoUntilItEnds) {
    WindowFixture fixture;
    const auto clip = fixture.data_dir().parent_path() / "face.avi";
    // The clip has 75 frames, which at 30 frames a second is the 2.5 seconds named below.
    tavrin::testing::write_face_fixture_video(clip, 75);
    MainWindow& window = fixture.window();
    CameraPage* page = window.camera_page();
    ASSERT_TRUE(window.camera().start_video_file(clip));
    EXPECT_EQ(page->open_video_file()->text(), "Open a video file…");
    // The quality report is printed if the signal does not become ready in time, as the label
    // alone would not say why.
    ASSERT_TRUE(wait_until([&] { return page->ready_label()->text() == "Ready for collection"; }, 30000))
        << window.camera().live().quality().dump();
    EXPECT_EQ(window.camera_indicator()->text(), "● Video file playing");

    const Json information = window.camera().live().camera_information();
    EXPECT_EQ(information["source"], "video_file");
    EXPECT_EQ(information["test_fixture"], true);
    EXPECT_EQ(information["video_file"]["name"], "face.avi");
    EXPECT_EQ(information["video_file"]["frame_count"], 75);
    // The hash ties the record to the bytes of the clip, so a renamed or replaced file can be told
    // apart.
    EXPECT_EQ(information["video_file"]["sha256"], sha256_file(clip));
    // The camera information is wrapped as a session would store it, to check that the records
    // page names the source from the same fields.
    EXPECT_EQ(session_source(Json{{"simulated", false}, {"metadata", {{"camera", information}}}}), "VIDEO FILE");

    // 2.5 s of video, paced at its rate: then the signal is gone as a stopped camera's is.
    ASSERT_TRUE(wait_until([&] { return window.camera_indicator()->text() == "○ Video file ended"; }, 20000));
    // The end of the file stops the live source without a call from the test.
    EXPECT_FALSE(window.camera().live().running());
}
