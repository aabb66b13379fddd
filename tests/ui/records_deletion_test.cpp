#include "records_support.hpp"
#include "ui_support.hpp"

#include "support/labelled_session.hpp"
#include "ui/dashboard_page.hpp"
#include "ui/line_chart.hpp"
#include "ui/main_window.hpp"
#include "ui/participants_page.hpp"

#include <QComboBox>
#include <QTableWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

namespace tavrin::test {
namespace {

namespace fs = std::filesystem;
using Paths = std::set<std::string>;

void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
}

// Every file, folder and link under `root` (links not followed), relative; the database's own
// files change with every write and are left out.
Paths listing(const fs::path& root) {
    Paths paths;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string relative = it->path().lexically_relative(root).generic_string();
        if (!relative.starts_with("database")) paths.insert(relative);
    }
    return paths;
}

// `before` minus `after`.
Paths removed(const Paths& before, const Paths& after) {
    Paths gone;
    for (const auto& path : before) {
        if (!after.contains(path)) gone.insert(path);
    }
    return gone;
}

// The paths of `listing` equal to or below one of `roots`.
Paths under(const Paths& all, const std::vector<std::string>& roots) {
    Paths kept;
    for (const auto& path : all) {
        for (const auto& root : roots) {
            if (path == root || path.starts_with(root + "/")) kept.insert(path);
        }
    }
    return kept;
}

void model(const fs::path& dir, const std::string& session_id) {
    write(dir / "manifest.json", Json{{"model_id", dir.filename().string()},
                                      {"trial_ids", Json::array({Json::array({session_id, 0})})}}
                                     .dump());
    write(dir / "model.bin", "weights");
}

// Two participants with everything a data directory holds, and a link to a file outside it.
struct PopulatedData {
    WindowFixture fixture;
    TempDir outside_dir;
    fs::path outside;
    std::string recorded;  // P001's camera session with windows, chunks, recordings and exports
    std::string other;     // P001's second session
    std::string third;     // P002's session

    PopulatedData() {
        ResearchStore& store = fixture.store();
        const fs::path data = fixture.data_dir();
        store.create_participant("P001");
        store.create_participant("P002");
        recorded = testing::labelled_session(store, "P001", 2, "evaluation");
        other = store_finished_session(store, {});
        third = store_finished_session(store, {.participant = "P002"});
        const fs::path folder = store.session_dir(recorded);
        write(folder / "signals_0.npz", "chunk");
        for (const fs::path& recording : {folder, folder / "recording_segments" / "segment_001"}) {
            write(recording / "camera.avi", "video");
            write(recording / "frame_timestamps.jsonl", "{\"capture_ns\": 1, \"video_index\": 0}\n");
            write(recording / "feature_samples.jsonl", "{\"capture_ns\": 1}\n");
        }
        outside = outside_dir / "kept.txt";
        write(outside, "not Tavrin's");
        fs::create_symlink(outside, folder / "outside_link");
        store.export_session(recorded, "json", true);
        store.export_session(recorded, "csv");
        store.export_session(other, "json");
        model(data / "models" / "P001" / "m_recorded", recorded);
        model(data / "models" / "P001" / "m_other", other);
        write(data / "models" / "P001" / "active.json", R"({"model_id": "m_recorded"})");
        model(data / "models" / "P002" / "m_third", third);
        write(data / "models" / "P002" / "active.json", R"({"model_id": "m_third"})");
        write(data / "cache" / "relation_index.bin", "cache");
        write(data / "logs" / "application.jsonl", "{}\n");
        fixture.config().save();
        fixture.window().refresh_participants();
        fixture.window().refresh_sessions();
    }
};

TEST(RecordsDeletionTest, SessionDeletionRemovesItsFolderExportsAndModelsTrainedOnIt) {
    PopulatedData data;
    ui::DashboardPage& page = *data.fixture.window().dashboard_page();
    page.data_filter()->setCurrentIndex(4);
    for (std::size_t row = 0; row < page.displayed_count(); ++row) {
        if (page.displayed_session(row)["id"] == data.recorded) page.session_table()->selectRow(static_cast<int>(row));
    }
    ASSERT_EQ(page.current_session(), data.recorded);
    const Paths before = listing(data.fixture.data_dir());

    for (const auto answer : {QMessageBox::No, QMessageBox::NoButton}) {
        answer_next_box(answer);
        page.delete_selected();
        EXPECT_EQ(listing(data.fixture.data_dir()), before);
    }
    QString question;
    answer_next_box(QMessageBox::Yes, &question);
    page.delete_selected();
    EXPECT_EQ(question, "Permanently delete this session, recordings and application-managed exports?");
    const std::string r = data.recorded;
    EXPECT_EQ(removed(before, listing(data.fixture.data_dir())),
              under(before, {"sessions/" + r, "exports/" + r + ".json", "exports/" + r + ".csv",
                             "exports/" + r + "_features", "models/P001/m_recorded", "models/P001/active.json"}));
    EXPECT_TRUE(fs::exists(data.outside));
    EXPECT_FALSE(page.current_session());
    EXPECT_TRUE(page.chart()->values().empty());
    EXPECT_EQ(page.session_table()->rowCount(), 2);
}

TEST(RecordsDeletionTest, ParticipantDeletionRemovesTheirSessionsFolderAndModelsAndClearsTheCurrentSession) {
    PopulatedData data;
    ui::MainWindow& window = data.fixture.window();
    ui::DashboardPage& dashboard = *window.dashboard_page();
    dashboard.data_filter()->setCurrentIndex(4);
    for (std::size_t row = 0; row < dashboard.displayed_count(); ++row) {
        if (dashboard.displayed_session(row)["id"] == data.other) dashboard.session_table()->selectRow(static_cast<int>(row));
    }
    ASSERT_EQ(dashboard.current_session(), data.other);
    ASSERT_FALSE(dashboard.chart()->values().empty());
    const Paths before = listing(data.fixture.data_dir());

    ui::ParticipantsPage& page = *window.participants_page();
    page.participant_table()->selectRow(0);
    answer_next_box(QMessageBox::Yes);
    page.delete_participant();
    const std::string r = data.recorded;
    const std::string o = data.other;
    EXPECT_EQ(removed(before, listing(data.fixture.data_dir())),
              under(before, {"sessions/" + r, "sessions/" + o, "exports/" + r + ".json", "exports/" + r + ".csv",
                             "exports/" + r + "_features", "exports/" + o + ".json", "models/P001",
                             "participants/P001"}));
    EXPECT_TRUE(fs::exists(data.outside));
    EXPECT_FALSE(dashboard.current_session());
    EXPECT_TRUE(dashboard.chart()->values().empty());
    EXPECT_EQ(dashboard.session_table()->rowCount(), 1);
    EXPECT_EQ(window.selected_participant(), "P002");
}

TEST(RecordsDeletionTest, DeleteAllLeavesLogsSettingsAnEmptiedDatabaseAndTheOutsideFile) {
    PopulatedData data;
    const fs::path root = data.fixture.data_dir();
    data.fixture.store().delete_all();
    data.fixture.window().refresh_participants();
    data.fixture.window().refresh_sessions();
    const Paths after = listing(root);
    const Paths expected_roots = under(after, {".tavrin-data-directory", "logs", "settings", "sessions", "participants", "models", "exports",
                                               "cache"});
    EXPECT_EQ(after, expected_roots);
    for (const char* folder : {"sessions", "participants", "models", "exports", "cache"}) {
        EXPECT_TRUE(fs::is_empty(root / folder)) << folder;
    }
    EXPECT_TRUE(fs::exists(root / "logs" / "application.jsonl"));
    EXPECT_TRUE(fs::exists(root / "settings" / "preferences.json"));
    EXPECT_TRUE(data.fixture.store().participants().empty());
    EXPECT_TRUE(data.fixture.store().sessions().empty());
    EXPECT_TRUE(fs::exists(data.outside));
    EXPECT_EQ(data.fixture.window().dashboard_page()->session_table()->rowCount(), 0);
    EXPECT_EQ(data.fixture.window().participants_page()->participant_table()->rowCount(), 0);
}

}  // namespace
}  // namespace tavrin::test
