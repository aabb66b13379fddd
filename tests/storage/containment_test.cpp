// Writes of the store stay inside its data directory and keep its own records truthful.
#include "store_test_support.hpp"

#include "config/data_directory.hpp"

#include <gmock/gmock.h>

#include <functional>

namespace fs = std::filesystem;
using tavrin::Json;
using ::testing::HasSubstr;

namespace {

// Compared in full, since the ledger copy, saved windows and exports all report this same text.
constexpr const char* kOutsideRefusal = "Refusing to write outside the application data directory";

// The smallest window used here: one time and one matching row of three zeros.
tavrin::ResponseWindow tiny_window() {
    tavrin::ResponseWindow window;
    window.times = {0.0};
    window.series = tavrin::MatrixXfR::Zero(1, 3);
    window.quality = 0.5;
    return window;
}

std::string failure_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

}  // namespace

// Gives each test a session and a folder outside the data directory holding one known file. The
// tests put links to that folder where the store wants to write, then check that nothing arrived
// there.
class Containment : public StoreTest {
protected:
    void SetUp() override {
        session_ = new_session("calibration");
        outside_ = root() / "outside";
        write_text(outside_ / "events.jsonl", "outside\n");
    }
    void expect_outside_untouched() const {
        EXPECT_EQ(tavrin::read_file(outside_ / "events.jsonl"), "outside\n");
        // The count catches a new file under another name, which comparing the contents of
        // events.jsonl alone would miss.
        EXPECT_EQ(std::distance(fs::directory_iterator(outside_), fs::directory_iterator()), 1);
    }
    std::string session_;
    fs::path outside_;
};

TEST_F(Containment, LedgerFileThatIsALinkIsNeverWrittenThrough) {
    const fs::path ledger = store().session_dir(session_) / "events.jsonl";
    // Creating the session already wrote this file, and a link cannot be created over an existing
    // path.
    fs::remove(ledger);
    fs::create_symlink(outside_ / "events.jsonl", ledger);
    // The database keeps the row it committed; only the plain-text copy failed, and says why.
    EXPECT_EQ(failure_of([&] { store().append_event(session_, "trial", Json::object()); }), "");
    expect_outside_untouched();
    // Two rows: the start of the session and the trial whose text copy failed.
    EXPECT_EQ(store().events(session_).size(), 2u);
    EXPECT_THAT(store().ledger_copy_problem(session_).value_or(""), HasSubstr("Could not open " + ledger.string()));
}

TEST_F(Containment, SessionFolderThatIsALinkGetsNoLedgerLineAndNoWindow) {
    const fs::path folder = store().session_dir(session_);
    fs::remove_all(folder);
    fs::create_directory_symlink(outside_, folder);
    EXPECT_EQ(failure_of([&] { store().append_event(session_, "trial", Json::object()); }), "");
    // The append itself succeeds and its refused copy is reported here, whereas save_window throws
    // the same text to its caller.
    EXPECT_EQ(store().ledger_copy_problem(session_), kOutsideRefusal);
    EXPECT_EQ(failure_of([&] { store().save_window(session_, 0, tiny_window()); }), kOutsideRefusal);
    expect_outside_untouched();
}

TEST_F(Containment, ExportsIntoALinkedFolderAreRefused) {
    store().save_window(session_, 0, tiny_window());
    const fs::path features = data_dir() / "exports" / (session_ + "_features");
    fs::create_directory_symlink(outside_, features);
    EXPECT_EQ(failure_of([&] { store().export_session(session_, "json", true); }), kOutsideRefusal);
    // The first link goes before the whole exports folder is replaced, so the second refusal comes
    // from that folder alone.
    fs::remove(features);
    fs::remove_all(data_dir() / "exports");
    fs::create_directory_symlink(outside_, data_dir() / "exports");
    EXPECT_EQ(failure_of([&] { store().export_session(session_, "csv"); }), kOutsideRefusal);
    expect_outside_untouched();
}

TEST_F(Containment, WindowLabelsCannotReplaceTheStoresOwnKeys) {
    for (const char* key : {"file", "valid", "quality"}) {
        EXPECT_THAT(failure_of([&] { store().save_window(session_, 0, tiny_window(), Json{{key, "forged"}}); }),
                    HasSubstr(std::string("Window labels cannot replace the store's own key '") + key + "'"));
    }
    // The refusal comes before anything is written: no second ledger row and no window file for
    // index 0.
    EXPECT_EQ(store().events(session_).size(), 1u);
    EXPECT_FALSE(fs::exists(store().session_dir(session_) / "window_00000.npz"));
}

TEST_F(Containment, DeletingEverythingNeedsTheMarker) {
    // A data directory the store created carries the marker.
    EXPECT_TRUE(tavrin::is_marked_data_directory(data_dir()));
    // The store is already open at this point, so delete_all has to look for the marker when it is
    // called, not rely on a check made at opening.
    fs::remove(data_dir() / tavrin::DATA_DIR_MARKER);
    EXPECT_THAT(failure_of([&] { store().delete_all(); }), HasSubstr("is not marked as a Tavrin data directory"));
    EXPECT_EQ(store().sessions().size(), 1u);
}
