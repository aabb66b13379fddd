// Re-decoding a stored session: the session's own engine and settings retrace it trial by trial,
// another engine gives its own result as an observer, and nothing the session stored changes.
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/hashing.hpp"
#include "reanalysis/derived_records.hpp"
#include "reanalysis/redecoding.hpp"
#include "stored_window_session.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include <unistd.h>

using namespace tavrin;
namespace fs = std::filesystem;

namespace {

// Every stored file of the session, by path, with its SHA-256; derived records are not the session's.
std::map<std::string, std::string> session_file_hashes(const fs::path& folder) {
    std::map<std::string, std::string> hashes;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const fs::path relative = fs::relative(entry.path(), folder);
        // Compares only the first path component, which skips the whole tree of derived records; a
        // folder of that name deeper down would still be hashed.
        if (*relative.begin() == REANALYSIS_FOLDER || !entry.is_regular_file()) continue;
        hashes[relative.string()] = sha256_file(entry.path());
    }
    return hashes;
}

}  // namespace

// All tests share one session, built once because running the engine through it is the costly part
// to repeat. A test must leave the stored session as it found it, but saved re-decodings and the
// model folder stay behind for the tests that follow.
class RedecodingTest : public ::testing::Test {
protected:
    // One stored session for the suite (no test is running yet, so no TempDir).
    static void SetUpTestSuite() {
        // The process id keeps test processes running side by side out of each other's folder; the
        // removal that follows clears leftovers of an earlier process with the same id.
        folder_ = new fs::path(fs::temp_directory_path() / ("tavrin-RedecodingTest-" + std::to_string(::getpid())));
        fs::remove_all(*folder_);
        store_ = new ResearchStore(*folder_);
        session_ = store_window_session();
    }
    static void TearDownTestSuite() {
        // The store goes before the folder it was built on.
        delete store_;
        fs::remove_all(*folder_);
        delete folder_;
    }
    static std::string store_window_session() {
        return fixtures::store_window_session(*store_, store_->create_participant(), fixtures::short_field_protocol());
    }
    // Leaves the model and the window source at the request's defaults. A refusal arrives as a
    // thrown Error and fails the calling test, so the result is dereferenced directly.
    static Json redecode(const std::string& strategy) {
        RedecodeRequest request;
        request.session_id = session_;
        request.strategy = strategy;
        return *redecode_session(*store_, *fixtures::shipped_pack(), request);
    }

    // Plain pointers, so that nothing is built during static initialisation; SetUpTestSuite fills
    // them in.
    static fs::path* folder_;
    static ResearchStore* store_;
    static std::string session_;
};

fs::path* RedecodingTest::folder_ = nullptr;
ResearchStore* RedecodingTest::store_ = nullptr;
std::string RedecodingTest::session_;

TEST_F(RedecodingTest, TheSessionsOwnEngineAndSettingsRetraceItTrialByTrial) {
    const Json record = redecode("field");
    const Json session = store_->session(session_);
    const Json& trials = record["trials"];
    int stored_trials = 0;
    // Adds the comparison as 0 or 1. The fixture appends a trial event for accepted windows only,
    // so repeated attempts do not count here.
    for (const Json& event : store_->events(session_)) stored_trials += event["kind"] == "trial";
    ASSERT_EQ(static_cast<int>(trials.size()), stored_trials);
    for (const Json& trial : trials) {
        SCOPED_TRACE("trial " + trial["trial_index"].dump());
        EXPECT_EQ(trial["observed"], true);
        // Holds only if the engine is rebuilt with the session's settings and fed the same windows
        // in the same order; one differing observation could send it to another probe.
        EXPECT_EQ(trial["engine_chose_this_probe"], true);
        // An assertion rather than an expectation, because the loop indexes both rankings by the
        // same k.
        ASSERT_EQ(trial["ranking"].size(), trial["session_ranking"].size());
        for (std::size_t k = 0; k < trial["ranking"].size(); ++k) {
            EXPECT_EQ(trial["ranking"][k]["word"], trial["session_ranking"][k]["word"]);
            // Words must agree exactly and in order, while scores may differ by rounding up to
            // 1e-9.
            EXPECT_NEAR(trial["ranking"][k]["score"].get<double>(), trial["session_ranking"][k]["score"].get<double>(), 1e-9);
        }
        EXPECT_EQ(trial["stage"], trial["session_stage"]);
        EXPECT_TRUE(trial["target_rank"].is_number_integer());
    }
    // The session stopped when its engine said so: the re-decoding would commit at that very trial,
    // and commits what the session committed.
    EXPECT_EQ(record["would_commit_after_trial"], trials.back()["trial_index"]);
    // Compared field by field, since the stored result also carries entries the fixture added
    // after the engine's commit, such as valid_trials and data_label.
    EXPECT_EQ(record["commit"]["prediction"], session["result"]["prediction"]);
    EXPECT_EQ(record["commit"]["ranking"], session["result"]["ranking"]);
    EXPECT_EQ(record["observer"], true);
    EXPECT_EQ(record["abstained"], false);
    EXPECT_EQ(record["session"]["target"], session["target"]);
}

TEST_F(RedecodingTest, AnotherEngineObservesWithoutChangingTheStoredSession) {
    // These snapshots must be taken before the re-decoding, as they are the reference for the
    // checks at the end.
    const Json record_before = store_->session(session_);
    const std::size_t events_before = store_->events(session_).size();
    const std::size_t sessions_before = store_->sessions().size();
    const auto files_before = session_file_hashes(store_->session_dir(session_));

    const Json record = redecode("adaptive");
    // Re-decoding only returns the record; this call puts it beside the session, so that the later
    // checks cover the saving as well.
    save_redecoding(store_->session_dir(session_), record);

    EXPECT_EQ(record["strategy"], "adaptive");
    EXPECT_EQ(record["engine_chose_shown_probe"], nullptr);  // asked only of the session's own strategy
    EXPECT_EQ(record["trials"].size(), record["trial_count"].get<std::size_t>());
    // An observed trial must say false, and an unobserved one null, meaning the question was not
    // put. Both branches are wrapped in Json to give the conditional one type.
    for (const Json& trial : record["trials"]) EXPECT_EQ(trial["engine_chose_this_probe"], trial["observed"].get<bool>() ? Json(false) : Json(nullptr));
    EXPECT_TRUE(record["commit"].is_object());
    EXPECT_NE(record["note"].get<std::string>().find("chose no probe"), std::string::npos);

    EXPECT_EQ(store_->session(session_), record_before);
    EXPECT_EQ(store_->events(session_).size(), events_before);
    EXPECT_EQ(store_->sessions().size(), sessions_before);
    // Comparing whole maps catches a file that was added or removed as well as one whose bytes
    // changed.
    EXPECT_EQ(session_file_hashes(store_->session_dir(session_)), files_before);
    const auto listed = redecodings(store_->session_dir(session_));
    ASSERT_FALSE(listed.empty());
    // Looks at the last entry instead of counting, so records saved by other tests do no harm.
    EXPECT_EQ(listed.back()["record_id"], record["record_id"]);
}

TEST_F(RedecodingTest, RefusesWhatCannotReDecodeTheSession) {
    // Returns the refusal's message, or "accepted" when nothing was thrown, so an unexpected
    // success shows up as a readable mismatch. It needs no captures because the fixture's members
    // are static.
    const auto refusal = [](const std::string& strategy, std::optional<std::string> model, WindowSource source) {
        RedecodeRequest request;
        request.session_id = session_;
        request.strategy = strategy;
        request.model_id = std::move(model);
        request.source = source;
        try {
            redecode_session(*store_, *fixtures::shipped_pack(), request);
        } catch (const Error& error) {
            return std::string(error.what());
        }
        return std::string("accepted");
    };
    // A personal model of another feature layout, named in the refusal.
    const std::string model_id(32, 'a');
    // The model is placed under the session's own participant, outside the session folder, so the
    // stored session stays untouched.
    const std::string participant = store_->session(session_)["participant_id"];
    const fs::path model_folder = *folder_ / "models" / participant / model_id;
    fs::create_directories(model_folder);
    // The manifest names a feature version and little else, yet the expected message is about the
    // layout: that mismatch has to be reported ahead of any missing model content.
    write_file_atomic(model_folder / "manifest.json", R"({"artifact_schema": 1, "feature_version": "0.9.0"})");

    // A search with rfind from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(refusal("guesswork", std::nullopt, WindowSource::stored_windows).rfind("Unknown strategy guesswork", 0), 0u);
    EXPECT_EQ(refusal("field", model_id, WindowSource::stored_windows),
              "Model " + model_id + " was trained on feature layout 0.9.0, not 1.0.0; it cannot read this session's windows.");
    // Joined to a path, this id would climb out of the participant's model folder, so the refusal
    // has to concern the id itself.
    EXPECT_EQ(refusal("field", "../escape", WindowSource::stored_windows).rfind("Model id ../escape is not", 0), 0u);
    // Without kept video there are stored windows only, and the sentence says so.
    EXPECT_NE(refusal("field", std::nullopt, WindowSource::stored_samples).find("only its stored windows"), std::string::npos);
    EXPECT_NE(refusal("field", std::nullopt, WindowSource::reextracted_samples).find("re-extract its video first"),
              std::string::npos);
}
