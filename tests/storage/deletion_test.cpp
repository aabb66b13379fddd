/*
 * Checks what each deletion of the store removes and what it must leave, for one session, its
 * recordings, a participant and the whole data directory. The tests place files by hand next to
 * real store records, call one deletion, then look at the disk, the database and the ledger. Links
 * that lead out of the tree must make a deletion fail before it has removed anything. Two tests go
 * below the store, to SafeRemover and to the order in which models are removed.
 */
#include "store_test_support.hpp"

#include "storage/safe_removal.hpp"
#include "storage/trained_models.hpp"
#include "storage/sqlite_database.hpp"

#include <functional>

namespace fs = std::filesystem;
using tavrin::Json;

namespace {

// Returns "" when the action succeeds. A std::filesystem error is not caught, so a deletion that
// fails inside the file system fails the test instead of looking like a refusal.
std::string error_message_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const tavrin::Error& error) {
        return error.what();
    }
    return "";
}

}  // namespace

// One participant with two sessions, so that a deletion aimed at trained_on_ can be checked
// against other_, which should normally survive it. The folder outside_ is the target of the links
// the tests create.
class Deletion : public StoreTest {
protected:
    void SetUp() override {
        participant_ = store().create_participant();
        trained_on_ = store().create_session(participant_, "calibration", false, nullptr);
        other_ = store().create_session(participant_, "calibration", false, nullptr);
        outside_ = root() / "outside";
        write_text(outside_ / "precious.txt", "keep me");
        // The name matches one that delete_recordings removes from a session, so following a link
        // into this folder would lose the file.
        write_text(outside_ / "camera.avi", "outside video");
    }

    fs::path models_dir() const { return data_dir() / "models" / participant_; }

    // A model folder whose manifest names the given sessions as trial sources.
    void add_model(const std::string& model_id, const std::vector<std::string>& sessions) {
        Json trial_ids = Json::array();
        // Each trial is a pair of session id and trial number. For {other_, trained_on_} this
        // gives [[other_, "0"], [trained_on_, "0"]], and a deletion finds the model through the
        // first element of a pair.
        for (const auto& session : sessions) trial_ids.push_back(Json::array({session, "0"}));
        write_text(models_dir() / model_id / "manifest.json",
                   Json{{"artifact_schema", 1}, {"model_id", model_id}, {"trial_ids", trial_ids}}.dump(2));
    }
    // active.json lies beside the model folders, not inside one, so it has to be removed
    // separately when its model goes.
    void set_active(const std::string& model_id) {
        write_text(models_dir() / "active.json", Json{{"model_id", model_id}, {"reason", "test"}}.dump(2));
    }
    void expect_outside_intact() const {
        EXPECT_EQ(tavrin::read_file(outside_ / "precious.txt"), "keep me");
        EXPECT_EQ(tavrin::read_file(outside_ / "camera.avi"), "outside video");
    }

    std::string participant_;
    std::string trained_on_;
    std::string other_;
    fs::path outside_;
};

TEST_F(Deletion, SessionTakesItsModelsAndStaleActiveFileButKeepsOthers) {
    const std::string trained(32, '1');
    const std::string mixed(32, '2');
    const std::string unrelated(32, '3');
    add_model(trained, {trained_on_});
    // One trial from the deleted session is enough: this model goes although other_ also
    // contributed to it.
    add_model(mixed, {other_, trained_on_});
    add_model(unrelated, {other_});
    // A manifest that cannot be parsed ties the model to no session, so its folder must be kept
    // and must not make the deletion fail.
    write_text(models_dir() / std::string(32, '4') / "manifest.json", "{ not json");
    set_active(trained);
    // Exports are found by the session id at the start of their names; the features entry is a
    // folder with a file in it, so removal has to handle directories too.
    for (const char* name : {".json", ".csv", "_features/window_00000.npz", ".html", "_analysis.html"}) {
        write_text(data_dir() / "exports" / (trained_on_ + std::string(name)), "x");
    }
    write_text(data_dir() / "exports" / (other_ + ".json"), "x");
    write_text(store().session_dir(trained_on_) / "window_00000.npz", "x");

    store().delete_session(trained_on_);

    EXPECT_FALSE(fs::exists(models_dir() / trained));
    EXPECT_FALSE(fs::exists(models_dir() / mixed));
    EXPECT_TRUE(fs::exists(models_dir() / unrelated / "manifest.json"));
    EXPECT_TRUE(fs::exists(models_dir() / std::string(32, '4')));
    // It named the model trained only on the deleted session, and would otherwise point to a
    // folder that is gone.
    EXPECT_FALSE(fs::exists(models_dir() / "active.json"));
    EXPECT_FALSE(fs::exists(data_dir() / "sessions" / trained_on_));
    std::vector<std::string> exports;
    for (const auto& entry : fs::directory_iterator(data_dir() / "exports")) {
        exports.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(exports, (std::vector<std::string>{other_ + ".json"}));
    // A deleted session is an error for session(), while events() answers with an empty list.
    EXPECT_NE(error_message_of([&] { store().session(trained_on_); }), "");
    EXPECT_EQ(store().events(trained_on_).size(), 0u);
    EXPECT_EQ(store().sessions().size(), 1u);
    EXPECT_TRUE(fs::is_directory(store().session_dir(other_)));
}

TEST_F(Deletion, ActiveFileNamingAKeptModelOrUnreadableStays) {
    add_model(std::string(32, '1'), {trained_on_});
    add_model(std::string(32, '3'), {other_});
    // The active model was trained on other_, so deleting trained_on_ removes the first model and
    // leaves this file valid.
    set_active(std::string(32, '3'));
    store().delete_session(trained_on_);
    EXPECT_TRUE(fs::exists(models_dir() / "active.json"));

    add_model(std::string(32, '5'), {other_});
    // Valid JSON, but an array where an object with model_id is expected. It names no model as far
    // as the store can tell, so it stays even though the model whose id it contains is deleted.
    write_text(models_dir() / "active.json", "[\"" + std::string(32, '5') + "\"]");
    store().delete_session(other_);
    EXPECT_TRUE(fs::exists(models_dir() / "active.json"));
    EXPECT_FALSE(fs::exists(models_dir() / std::string(32, '5')));
}

TEST_F(Deletion, RecordingsGoButEventsWindowsAndChunksStay) {
    const fs::path folder = store().session_dir(trained_on_);
    // Segments are folders with a 32-character name; the recordings inside them are matched by the
    // same names as in the session folder itself.
    const std::string segment(32, 'e');
    const std::vector<std::string> recordings{"camera.avi", "clip.mp4", "frame_timestamps.jsonl",
                                              "feature_samples.jsonl", "recording.json", "face_landmarks.npz",
                                              "landmarks_0.jsonl", "video_frames_index.jsonl"};
    // These limit the match: windows and signals are not recordings, the extension is compared
    // with its case, and a folder that is neither a segment nor a re-extraction is not searched.
    const std::vector<std::string> kept{"window_00000.npz", "signals_00000.npz", "notes.json", "camera.AVI",
                                        "nested/camera.avi"};
    for (const auto& name : recordings) {
        write_text(folder / name, "r");
        write_text(folder / "recording_segments" / segment / name, "r");
    }
    for (const auto& name : kept) write_text(folder / name, "k");
    // Lies directly in recording_segments and not in a segment, so it is kept despite its
    // extension.
    write_text(folder / "recording_segments" / "stray.avi", "k");
    // A directory with a recording's name: only files are matched by name, so it must survive.
    fs::create_directories(folder / "ledger.avi");
    // Samples re-extracted from the video are facial data and go with it; a re-decoding stays.
    const fs::path reextracted = folder / "reanalysis" / "features_tracker-2_1.0.0";
    write_text(reextracted / "feature_samples.jsonl", "r");
    write_text(reextracted / "reextraction.json", "r");
    write_text(folder / "reanalysis" / "redecode_1.json", "k");

    store().delete_recordings(trained_on_);

    for (const auto& name : recordings) {
        EXPECT_FALSE(fs::exists(folder / name)) << name;
        EXPECT_FALSE(fs::exists(folder / "recording_segments" / segment / name)) << name;
    }
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(folder / name)) << name;
    EXPECT_TRUE(fs::exists(folder / "recording_segments" / "stray.avi"));
    EXPECT_TRUE(fs::is_directory(folder / "ledger.avi"));
    // The re-extraction folder goes as a whole, not just the samples in it.
    EXPECT_FALSE(fs::exists(reextracted));
    EXPECT_TRUE(fs::exists(folder / "reanalysis" / "redecode_1.json"));
    EXPECT_TRUE(fs::exists(folder / "events.jsonl"));
    // The deletion is itself recorded, as the newest row and with an empty payload.
    const Json last = store().events(trained_on_).back();
    EXPECT_EQ(last.at("kind"), "raw_recordings_deleted");
    EXPECT_EQ(last.at("payload"), Json::object());
}

TEST_F(Deletion, RecordingDeletionRefusesLinksOutOfTheTree) {
    const fs::path folder = store().session_dir(trained_on_);
    // This file would be deleted by a successful call. Finding it unchanged after every refusal
    // shows that all paths are checked before the first one is removed.
    write_text(folder / "recording.json", "inside");
    // arrange places one link, undo clears it again so that the next case fails for its own
    // reason, and message is the full text expected.
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::function<void()> undo;
        std::string message;
    };
    const fs::path segments = folder / "recording_segments";
    const std::vector<Case> cases{
        {"video file linked outside", [&] { fs::create_symlink(outside_ / "camera.avi", folder / "camera.avi"); },
         [&] { fs::remove(folder / "camera.avi"); }, "Recording deletion must stay inside the session directory"},
        {"video file linked inside", [&] { fs::create_symlink(folder / "recording.json", folder / "x.mp4"); },
         [&] { fs::remove(folder / "x.mp4"); }, "Recording deletion must stay inside the session directory"},
        {"segments folder linked outside", [&] { fs::create_directory_symlink(outside_, segments); },
         [&] { fs::remove(segments); }, "Recording segments must remain inside this session"},
        {"segment linked outside",
         [&] {
             fs::create_directories(segments);
             fs::create_directory_symlink(outside_, segments / std::string(32, 'a'));
         },
         [&] { fs::remove_all(segments); }, "Recording segment is outside this session"},
        {"re-extraction linked outside",
         [&] {
             fs::create_directories(folder / "reanalysis");
             fs::create_directory_symlink(outside_, folder / "reanalysis" / "features_t_1");
         },
         [&] { fs::remove_all(folder / "reanalysis"); }, "Recording deletion must stay inside the session directory"},
    };
    // The lambdas hold folder and segments by reference, so the cases must run while those locals
    // are alive.
    for (const auto& c : cases) {
        c.arrange();
        EXPECT_EQ(error_message_of([&] { store().delete_recordings(trained_on_); }), c.message) << c.name;
        EXPECT_EQ(tavrin::read_file(folder / "recording.json"), "inside") << c.name;
        expect_outside_intact();
        // fs::remove and fs::remove_all delete a link itself and do not follow it, so the clean-up
        // leaves outside_ alone.
        c.undo();
    }
    // None of the five refused calls wrote a deletion row; only the start of the session is there.
    EXPECT_EQ(store().events(trained_on_).size(), 1u);

    // The session folder itself replaced by a link out of the tree.
    fs::remove_all(folder);
    fs::create_directory_symlink(outside_, folder);
    EXPECT_EQ(error_message_of([&] { store().delete_recordings(trained_on_); }),
              "Recording deletion must stay inside the session directory");
    expect_outside_intact();
}

TEST_F(Deletion, SessionDeletionRefusesLinkedFoldersAndDeletesNothing) {
    const std::string refusal = "Refusing deletion outside the application data directory";
    const std::string model_id(32, '9');
    fs::create_directories(models_dir());
    // The manifest behind the link names the session, so the linked folder is picked for deletion
    // and then has to be refused.
    write_text(outside_ / "model" / "manifest.json", Json{{"trial_ids", Json::array({Json::array({trained_on_, "1"})})}}.dump());
    fs::create_directory_symlink(outside_ / "model", models_dir() / model_id);
    // An ordinary model of the same session. It could be deleted by itself, so its survival shows
    // that one bad path stops the whole deletion.
    add_model(std::string(32, '1'), {trained_on_});
    EXPECT_EQ(error_message_of([&] { store().delete_session(trained_on_); }), refusal);
    EXPECT_TRUE(fs::exists(models_dir() / std::string(32, '1')));
    EXPECT_TRUE(fs::exists(outside_ / "model" / "manifest.json"));
    EXPECT_EQ(store().session(trained_on_).at("id"), trained_on_);
    // Without the linked model, the next refusal can only come from the session folder.
    fs::remove(models_dir() / model_id);

    const fs::path folder = store().session_dir(trained_on_);
    fs::remove_all(folder);
    fs::create_directory_symlink(outside_, folder);
    EXPECT_EQ(error_message_of([&] { store().delete_session(trained_on_); }), refusal);
    EXPECT_TRUE(fs::exists(models_dir() / std::string(32, '1')));
    expect_outside_intact();
}

TEST_F(Deletion, SafeRemoverStaysInsideTheDataDirectory) {
    const std::string refusal = "Refusing deletion outside the application data directory";
    const tavrin::SafeRemover remover(data_dir());
    fs::create_directories(data_dir() / "cache");
    fs::create_directory_symlink(outside_, data_dir() / "cache" / "linked");
    write_text(data_dir() / "cache" / "inside" / "file.bin", "x");
    // The data directory itself is refused in both spellings, as is a link that lies inside but
    // leads out, and a path that begins inside and leaves through "..".
    for (const fs::path& path : {data_dir(), data_dir() / ".", outside_, outside_ / "precious.txt",
                                 data_dir() / "cache" / "linked", data_dir() / ".." / "outside"}) {
        EXPECT_EQ(error_message_of([&] { remover.remove(path); }), refusal) << path;
    }
    // A path that does not exist is no error, so removing something already gone simply returns.
    remover.remove(data_dir() / "cache" / "does-not-exist");
    remover.remove(data_dir() / "cache" / "inside");
    EXPECT_FALSE(fs::exists(data_dir() / "cache" / "inside"));
    // A path through a linked folder resolves outside.
    EXPECT_EQ(error_message_of([&] { remover.remove(data_dir() / "cache" / "linked" / "precious.txt"); }), refusal);
    expect_outside_intact();
}

TEST_F(Deletion, ParticipantTakesSessionsFolderAndModels) {
    const std::string kept_participant = store().create_participant("Kept");
    const std::string kept_session = store().create_session(kept_participant, "blind", false, nullptr);
    // The model used only other_, but it lies in the participant's models folder, which is
    // expected to disappear completely.
    add_model(std::string(32, '3'), {other_});
    store().delete_participant(participant_);
    EXPECT_FALSE(fs::exists(data_dir() / "participants" / participant_));
    EXPECT_FALSE(fs::exists(models_dir()));
    EXPECT_FALSE(fs::exists(data_dir() / "sessions" / trained_on_));
    EXPECT_FALSE(fs::exists(data_dir() / "sessions" / other_));
    // What remains is the second participant and its session, which shows that the deletion is
    // limited to one participant.
    EXPECT_EQ(store().participants().size(), 1u);
    EXPECT_EQ(store().sessions().size(), 1u);
    EXPECT_TRUE(fs::is_directory(store().session_dir(kept_session)));
}

TEST_F(Deletion, EverythingGoesExceptLogsAndSettings) {
    add_model(std::string(32, '3'), {other_});
    // A loose file among the participants' model folders: the folder is emptied of everything, not
    // just of known models.
    write_text(data_dir() / "models" / "stray.txt", "x");
    write_text(data_dir() / "exports" / "old.csv", "x");
    write_text(data_dir() / "cache" / "relations" / "a.npy", "x");
    write_text(data_dir() / "logs" / "application.jsonl", "{}\n");
    write_text(data_dir() / "settings" / "preferences.json", "{}");
    // Enough rows to take up database pages, so the checks for free pages and leftover text below
    // have something to detect.
    for (int i = 0; i < 200; ++i) store().append_event(other_, "trial", Json{{"i", i}});

    store().delete_all();

    EXPECT_EQ(store().participants().size(), 0u);
    EXPECT_EQ(store().sessions().size(), 0u);
    for (const char* folder : {"exports", "models", "cache", "sessions", "participants"}) {
        // The folders themselves must still exist, because is_empty throws for a missing path.
        EXPECT_TRUE(fs::is_empty(data_dir() / folder)) << folder;
    }
    EXPECT_TRUE(fs::exists(data_dir() / "logs" / "application.jsonl"));
    EXPECT_TRUE(fs::exists(data_dir() / "settings" / "preferences.json"));
    // Compacted, with nothing of the deleted records left in the log.
    const fs::path wal = data_dir() / "database" / "tavrin.sqlite-wal";
    EXPECT_TRUE(!fs::exists(wal) || fs::file_size(wal) == 0);
    {
        // The block closes this second connection before the database file is read as raw bytes.
        tavrin::SqliteDatabase db(store().database_path());
        auto free_pages = db.prepare("PRAGMA freelist_count");
        ASSERT_TRUE(free_pages.step());
        // SQLite keeps pages freed by a delete in the file until it is compacted; a count of 0
        // means none are left over.
        EXPECT_EQ(free_pages.integer(0), 0);
    }
    // Looks for the payload of the event with i = 150 in the raw file, since deleted rows can
    // remain readable there after queries no longer return them.
    EXPECT_EQ(tavrin::read_file(store().database_path()).find("\"i\":150"), std::string::npos);
    expect_outside_intact();
    // Participant numbering starts again from the first label once all participants are gone.
    EXPECT_EQ(store().create_participant(), "P001");
}

TEST_F(Deletion, ActiveFileIsRemovedBeforeTheModelFoldersItNames) {
    const std::string trained(32, '1');
    add_model(trained, {trained_on_});
    add_model(std::string(32, '2'), {trained_on_});
    set_active(trained);
    // Should removal stop half-way, no model whose folder is gone may still be named active.
    const auto cleanup = tavrin::models_trained_on(models_dir(), trained_on_);
    // The file naming the active model comes first, then the folders of both models trained on the
    // session. The comparison is exact, so a change of order between the folders fails as well.
    EXPECT_EQ(cleanup.removal_order(models_dir()),
              (std::vector<fs::path>{models_dir() / "active.json", models_dir() / trained,
                                     models_dir() / std::string(32, '2')}));
}
