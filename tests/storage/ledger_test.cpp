/*
 * Checks what the store records about sessions, events and windows, and what it gives back. Tests
 * write through the store, then compare the returned JSON with the files in the session folder,
 * above all events.jsonl and the window files. Sequence numbers tie these together: creating a
 * session writes event 0 and appended events count up from there. The refusal tests then look for
 * leftovers, since a rejected call may leave no row, file or used-up number.
 */
#include "store_test_support.hpp"

#include "storage/identifiers.hpp"
#include "storage/window_file.hpp"

#include <cmath>
#include <limits>

namespace fs = std::filesystem;
using tavrin::Json;

using Ledger = StoreTest;

TEST_F(Ledger, SessionStartsRunningWithItsFolderAndFirstEventAtSeqZero) {
    const std::string participant = store().create_participant();
    const std::string session_id =
        store().create_session(participant, "semantic_gradient", true, Json{{"candidate_words", {"oak", "elm"}}});
    EXPECT_TRUE(tavrin::is_hex_id(session_id)) << session_id;
    EXPECT_TRUE(fs::is_directory(data_dir() / "sessions" / session_id));

    const Json record = store().session(session_id);
    const std::vector<std::string> keys{"id",       "participant_id", "mode",   "simulated",
                                        "created",  "status",         "metadata", "result",
                                        "committed_ns", "target",     "revealed_ns"};
    std::vector<std::string> actual;
    for (auto it = record.begin(); it != record.end(); ++it) actual.push_back(it.key());
    // Comparing vectors checks the order of the members as well as their names.
    EXPECT_EQ(actual, keys);
    EXPECT_EQ(record.at("status"), "running");
    EXPECT_EQ(record.at("simulated"), true);
    EXPECT_EQ(record.at("metadata").at("candidate_words")[1], "elm");
    EXPECT_TRUE(record.at("result").is_null());

    const Json events = store().events(session_id);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].at("seq"), 0);
    EXPECT_EQ(events[0].at("kind"), "session_started");
    // The start event carries the mode and the simulated flag but not the word list from the
    // metadata. The outer parentheses are needed because the preprocessor would otherwise split
    // the macro arguments at the commas inside the braces.
    EXPECT_EQ(events[0].at("payload"), (Json{{"mode", "semantic_gradient"}, {"simulated", true}}));
}

TEST_F(Ledger, SessionCreationRefusals) {
    const std::string participant = store().create_participant();
    // The inner try checks the message and rethrows, so that EXPECT_THROW can check the type of
    // the same exception.
    EXPECT_THROW(
        {
            try {
                store().create_session(participant, "freestyle", false, nullptr);
            } catch (const std::exception& error) {
                EXPECT_STREQ(error.what(), "Unknown experiment mode");
                throw;
            }
        },
        tavrin::InvalidArgument);
    try {
        // The mode is valid but no such participant exists, so the refusal comes from the
        // database's foreign key and its text has to reach the caller.
        store().create_session("Ghost", "blind", false, nullptr);
        FAIL();
    } catch (const tavrin::Error& error) {
        EXPECT_NE(std::string(error.what()).find("FOREIGN KEY"), std::string::npos);
    }
    EXPECT_EQ(store().sessions().size(), 0u);
    // Neither refusal may leave a session folder without a row.
    EXPECT_TRUE(fs::is_empty(data_dir() / "sessions"));
}

TEST_F(Ledger, EventsComeBackInSeqOrderAndMirrorEventsJsonl) {
    const std::string session_id = new_session();
    for (int i = 0; i < 5; ++i) {
        // append_event returns the number it assigned. Number 0 belongs to the start event, so the
        // first trial, with i = 0, gets 1.
        EXPECT_EQ(store().append_event(session_id, "trial", Json{{"trial_index", i}, {"word", "\u00e9t\u00e9"}},
                                       1000 + i),
                  i + 1);
    }
    const Json events = store().events(session_id);
    ASSERT_EQ(events.size(), 6u);
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].at("session_id"), session_id);
        EXPECT_EQ(events[i].at("seq"), i);
    }
    // Event 3 is the trial with i = 2, hence the time 1000 + 2.
    EXPECT_EQ(events[3].at("timestamp_ns"), 1002);

    const auto lines = ledger_lines(session_id);
    ASSERT_EQ(lines.size(), 6u);
    // The line leaves out session_id, which the events read from the store do carry, and keeps é
    // as raw UTF-8.
    EXPECT_EQ(lines[3], "{\"seq\":3,\"timestamp_ns\":1002,\"kind\":\"trial\",\"payload\":"
                        "{\"trial_index\":2,\"word\":\"\u00e9t\u00e9\"}}");
}

TEST_F(Ledger, RefusedPayloadWritesNothing) {
    const std::string session_id = new_session();
    // The bad number sits inside a list here and inside a nested object in the next payload, so a
    // check of top-level members alone would miss both.
    const Json nan_payload{{"scores", {1.0, std::numeric_limits<double>::quiet_NaN()}}};
    const Json infinite_payload{{"nested", {{"x", std::numeric_limits<double>::infinity()}}}};
    // The bytes FF and FE cannot occur in valid UTF-8.
    const Json bad_text_payload{{"word", "\xFF\xFE"}};
    for (const Json& payload : {nan_payload, infinite_payload, bad_text_payload}) {
        EXPECT_THROW(store().append_event(session_id, "trial", payload), tavrin::Error) << payload.dump();
    }
    EXPECT_EQ(store().events(session_id).size(), 1u);
    EXPECT_EQ(ledger_lines(session_id).size(), 1u);
    // The next good event gets 1, so the three refused ones used up no numbers.
    EXPECT_EQ(store().append_event(session_id, "trial", Json::object()), 1);
}

TEST_F(Ledger, SessionIdentifiersAreCheckedBeforeTheFileSystem) {
    const std::string good(32, 'a');
    // No session with this identifier was created: session_dir only works out the path and does
    // not ask whether the session exists.
    EXPECT_EQ(store().session_dir(good), data_dir() / "sessions" / good);
    // An identifier is 32 lowercase hex characters. The cases are one too short, upper case, one
    // too long, a path that climbs out of the folder, and 31 letters plus a slash, which has the
    // right length and fails only on its last character.
    for (const std::string& bad : {std::string(31, 'a'), std::string(32, 'A'), std::string(33, 'a'),
                                  std::string("../../../../../../../../etc/passwd0"), std::string(31, 'a') + "/"}) {
        try {
            store().session_dir(bad);
            ADD_FAILURE() << bad;
        } catch (const tavrin::InvalidArgument& error) {
            EXPECT_STREQ(error.what(), "Invalid session identifier");
        }
        // The same check guards writing and deleting, so a malformed identifier is refused as an
        // invalid argument and not as an unknown session.
        EXPECT_THROW(store().append_event(bad, "trial", Json::object()), tavrin::InvalidArgument);
        EXPECT_THROW(store().delete_session(bad), tavrin::InvalidArgument);
    }
}

TEST_F(Ledger, SessionsAreListedNewestFirstWithFilters) {
    const std::string ana = store().create_participant("Ana");
    const std::string bo = store().create_participant("Bo");
    const std::string first = store().create_session(ana, "blind", false, nullptr);
    const std::string second = store().create_session(ana, "calibration", true, nullptr);
    const std::string third = store().create_session(bo, "evaluation", true, nullptr);
    auto ids = [](const Json& list) {
        std::vector<std::string> out;
        for (const auto& record : list) out.push_back(record.at("id").get<std::string>());
        return out;
    };
    EXPECT_EQ(ids(store().sessions()), (std::vector<std::string>{third, second, first}));
    EXPECT_EQ(ids(store().sessions(ana)), (std::vector<std::string>{second, first}));
    // nullopt leaves the participant open, so only the simulated flag filters, and sessions of
    // both participants come back.
    EXPECT_EQ(ids(store().sessions(std::nullopt, true)), (std::vector<std::string>{third, second}));
    EXPECT_EQ(ids(store().sessions(ana, false)), (std::vector<std::string>{first}));
    try {
        // Well formed but unknown, so it passes the identifier check and fails at the lookup. The
        // message has to name the identifier.
        store().session(std::string(32, 'b'));
        FAIL();
    } catch (const tavrin::Error& error) {
        EXPECT_NE(std::string(error.what()).find(std::string(32, 'b')), std::string::npos);
    }
}

TEST_F(Ledger, SummariesLeaveOutTheWordListAndCarryTheWholeRecordAsText) {
    const std::string ana = store().create_participant("Ana");
    const std::string listed = store().create_session(
        ana, "evaluation", false,
        Json{{"candidate_words", {"oak", "éclair", "say \"hi\""}}, {"candidate_count", 3}, {"camera", {{"name", "Cam"}}},
             {"threshold", 0.125}});
    store().commit(listed, Json{{"prediction", "éclair"}, {"ranking", {{{"word", "éclair"}, {"probability", 0.5}}}}});
    store().reveal(listed, "éclair");
    const std::string plain = store().create_session(ana, "blind", true, nullptr);

    const Json full = store().sessions();
    const auto summaries = store().session_summaries();
    ASSERT_EQ(summaries.size(), 2u);
    EXPECT_EQ(store().session_ids(), (std::vector<std::string>{plain, listed}));
    for (std::size_t i = 0; i < summaries.size(); ++i) {
        Json light = full[i];
        // Erasing by key throws on a JSON null, so the session created with nullptr must also come
        // back with an object as its metadata.
        light["metadata"].erase("candidate_words");
        EXPECT_EQ(summaries[i].record, light) << i;
        // The text form still includes the word list that the record lacks, and must match the
        // dump of the full record character for character.
        EXPECT_EQ(summaries[i].text, full[i].dump()) << i;
    }
    EXPECT_EQ(summaries[1].record["metadata"]["candidate_count"], 3);
    EXPECT_FALSE(summaries[1].record["metadata"].contains("candidate_words"));
}

namespace {

tavrin::ResponseWindow sample_window() {
    tavrin::ResponseWindow window;
    window.onset_ns = 123456789012345;
    window.times = {-0.5, 0.0, 0.5};
    window.series.resize(3, 2);
    // Eigen fills the matrix row by row: 1 2, then 3 NaN, then 5 6. The three rows match the three
    // times, and the NaN lands at (1, 1).
    window.series << 1.f, 2.f, 3.f, std::numeric_limits<float>::quiet_NaN(), 5.f, 6.f;
    window.baseline = {0.25f, 0.5f};
    window.vector = {1.f, 2.f, 3.f, 4.f};
    window.quality = 0.75;
    window.valid = true;
    window.flags = {"low_light"};
    return window;
}

}  // namespace

TEST_F(Ledger, SavedWindowRoundTripsAndItsEventCarriesTheLabels) {
    const std::string session_id = new_session("calibration");
    const auto window = sample_window();
    store().save_window(session_id, 7, window,
                        Json{{"trial_index", 3}, {"attempt_index", 1}, {"label", 1}, {"probe_kind", "word"}});
    const fs::path file = store().session_dir(session_id) / "window_00007.npz";
    ASSERT_TRUE(fs::is_regular_file(file));

    const auto loaded = tavrin::read_window_file(file);
    EXPECT_EQ(loaded.onset_ns, window.onset_ns);
    EXPECT_EQ(loaded.times, window.times);
    EXPECT_EQ(loaded.series.rows(), 3);
    // Element (0, 1) would not be 2 if rows and columns had been swapped on the way through the
    // file.
    EXPECT_EQ(loaded.series(0, 1), 2.f);
    // NaN never equals itself, so comparing the whole series would fail. A window file may hold
    // NaN, although a JSON payload may not.
    EXPECT_TRUE(std::isnan(loaded.series(1, 1)));
    EXPECT_EQ(loaded.baseline, window.baseline);
    EXPECT_EQ(loaded.vector, window.vector);
    EXPECT_EQ(loaded.quality, 0.75);
    EXPECT_TRUE(loaded.valid);

    const Json event = store().events(session_id).back();
    EXPECT_EQ(event.at("kind"), "window");
    // The caller's label fields follow the store's own; a caller's trial_index replaces the file number.
    EXPECT_EQ(event.at("payload").dump(),
              "{\"trial_index\":3,\"file\":\"window_00007.npz\",\"quality\":0.75,\"valid\":true,"
              "\"flags\":[\"low_light\"],\"attempt_index\":1,\"label\":1,\"probe_kind\":\"word\"}");
}

TEST_F(Ledger, RefusedWindowLeavesNoFileAndNoEvent) {
    const std::string session_id = new_session();
    auto mismatched = sample_window();
    // Leaves two times for three rows of series.
    mismatched.times.pop_back();
    EXPECT_THROW(store().save_window(session_id, 1, mismatched), tavrin::InvalidArgument);
    EXPECT_THROW(store().save_window(session_id, -1, sample_window()), tavrin::InvalidArgument);
    // The window itself is fine and only the label cannot be stored, so this also shows that no
    // window file outlives its refused event.
    EXPECT_THROW(store().save_window(session_id, 2, sample_window(),
                                     Json{{"score", std::numeric_limits<double>::quiet_NaN()}}),
                 tavrin::Error);
    // Labels are merged into the event by name, so a list is refused even when it is empty.
    EXPECT_THROW(store().save_window(session_id, 3, sample_window(), Json::array()), tavrin::InvalidArgument);
    EXPECT_EQ(store().events(session_id).size(), 1u);
    // After four refusals the folder may hold only the event copy. Any other name would be a
    // window file or a partly written one.
    for (const auto& entry : fs::directory_iterator(store().session_dir(session_id))) {
        EXPECT_EQ(entry.path().filename(), "events.jsonl");
    }
}
