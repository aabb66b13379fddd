/*
 * Checks how a stored session result is turned into sentences and shown in the result dialog. The
 * first test calls the text functions directly on a handmade result; the others store a session,
 * bring it to the state of interest by abort, commit or reveal, and then open ResultDialog on its
 * id. What the dialog offers depends on that stored state, so the order of store calls before it
 * is built matters. The last test takes its result from a real simulation run instead of the
 * handmade one, and also checks the layout on screen.
 */
#include "simulation/simulation_run.hpp"
#include "ui/dialogs/result_dialog.hpp"
#include "ui/dialogs/result_texts.hpp"
#include "ui_support.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

using namespace tavrin;
using namespace tavrin::test;
using namespace tavrin::ui;

namespace {

// Collects labels at any depth below the root. The tests look for whole strings in the list, so a
// label with extra words around the expected text does not match.
QStringList label_texts(QWidget* root) {
    QStringList texts;
    for (const QLabel* found : root->findChildren<QLabel*>()) texts << found->text();
    return texts;
}

// The count is taken from the word list so that the two agree. The dialog derives the chance from
// it: 3 words give 100 / 3 = 33.33%.
Json metadata_for(const std::vector<std::string>& words) {
    Json metadata = Json::object();
    metadata["candidate_words"] = words;
    metadata["candidate_count"] = words.size();
    return metadata;
}

// A result with one passed and one failed check, and with gaps such as a position that has no
// letters. The flag changes the prediction alone; the status text and the failed check stay the
// same in both forms.
Json field_result(bool with_prediction) {
    return Json{
        {"prediction", with_prediction ? Json("tiger") : Json(nullptr)},
        {"status", "Abstained: the evidence checks did not pass."},
        {"ranking",
         Json::array({Json{{"word", "tiger"}, {"score", 0.123456}}, Json{{"word", "lion"}, {"score", 0.05}}})},
        {"permutation", Json{{"p_value", 0.25}, {"permutations", 200}}},
        {"leader_stability", Json{{"half_ranks", Json::array({1, 3})}}},
        {"confirmation", Json{{"complete_rounds", 2}, {"round_wins", 1}, {"reason", "Not every round agreed."}}},
        {"checks", Json{{"separation", true}, {"permutation", false}}},
        {"hot_zone", Json{{"members", Json::array({Json{{"word", "tiger"}}, Json{{"word", "<lion>"}}})}}},
        {"letter_profile",
         Json{{"lengths",
               Json::array({Json{{"length", 5}, {"probability", 0.38}}, Json{{"length", 4}, {"probability", 0.2}}})},
              {"positions", Json::array({Json{{"position", 1},
                                              {"letters", Json::array({Json{{"letter", "t"}, {"probability", 0.41}},
                                                                       Json{{"letter", "l"}, {"probability", 0.12}}})}},
                                         Json{{"position", 2}, {"letters", Json::array()}}})}}},
        {"trials", 42},
        {"strategy", "semantic-field"}};
}

}  // namespace

TEST(ResultTextsTest, FieldEvidenceSentences) {
    const Json result = field_result(false);
    // The checks appear in the order in which field_result inserts them, which is not
    // alphabetical.
    EXPECT_EQ(evidence_checks_text(result["checks"]), "Evidence checks · PASS separation  FAIL permutation");
    EXPECT_EQ(field_evidence_text(result),
              "Chance that shuffled responses would look this good: p = 0.25 over 200 permutations. Each half of the "
              "session ranked the leader [1, 3]. Fresh confirmation: 2 complete rounds · 1 consistent wins. Not every "
              "round agreed.");
    Json permuted = result;
    // 1 / 257 = 0.00389105..., shown with four significant digits as 0.003891, while 0.25 above
    // gets no trailing zeros.
    permuted["permutation"]["p_value"] = 1.0 / 257;
    EXPECT_TRUE(field_evidence_text(permuted).startsWith(
        "Chance that shuffled responses would look this good: p = 0.003891 over 200 permutations."));
    // With nothing stored, missing values become dashes and missing counts become 0. The space
    // before the absent reason remains at the end of the text.
    EXPECT_EQ(field_evidence_text(Json::object()),
              "Chance that shuffled responses would look this good: p = — over — permutations. Each half of the "
              "session ranked the leader —. Fresh confirmation: 0 complete rounds · 0 consistent wins. ");
    // The angle brackets come through unchanged: the function does no markup escaping.
    EXPECT_EQ(hot_zone_text(result["hot_zone"]), "Leading region of the map: tiger, <lion>");
    EXPECT_EQ(hot_zone_text(Json{{"members", Json::array()}}), "");
    const SpellingTexts spelling = spelling_texts(result["letter_profile"]);
    // Each probability is shown as a percentage, 0.38 as 38%, and letters are put in upper case.
    // Position 2 has no letters and gives a question mark, so its place is kept in both texts.
    EXPECT_EQ(spelling.heading, "Implied spelling · most likely lengths 5:38% 4:20% · leading letters T ?");
    EXPECT_EQ(spelling.per_position, "Per position: 1:T41%/L12% 2:?");
    // A profile without lengths or positions yields an empty heading instead of one with nothing
    // after it.
    EXPECT_TRUE(spelling_texts(Json{{"positions", Json::array()}}).heading.isEmpty());
    // A null trial count reads as 0 probes. The chance is 100 / 20000 = 0.005%, which rounds to
    // 0.01% at two decimals.
    EXPECT_EQ(chance_text(nullptr, 20000), "0 probes · 20000 candidates · Chance 0.01%");
    // The reason is free text and may itself contain a percent sign or %1. It must not be treated
    // as a placeholder when the sentence is put together with QString::arg.
    EXPECT_EQ(confirmation_text(Json{{"complete_rounds", 3}, {"round_wins", 3}, {"reason", "50% %1 agreed"}}),
              "Fresh confirmation: 3 complete rounds · 3 consistent wins. 50% %1 agreed");
}

TEST(ResultDialogTest, StoppedCameraSessionShowsNothingCommittedAndNoReveal) {
    WindowFixture fixture;
    ResearchStore& store = fixture.store();
    const std::string participant = store.create_participant();
    // The words are all the same because only their number matters here.
    const std::string session =
        store.create_session(participant, "blind", false, metadata_for(std::vector<std::string>(20000, "w")));
    // Aborted without a commit, so there is no result to read: the dialog must manage without a
    // prediction, a ranking or a trial count.
    store.abort(session);
    ResultDialog dialog(fixture.window(), session);
    EXPECT_EQ(dialog.windowTitle(), "Tavrin · Session result");
    const QStringList texts = label_texts(&dialog);
    for (const char* expected : {"CAMERA DATA", "Session aborted", "No prediction was committed.",
                                 "0 probes · 20000 candidates · Chance 0.01%"}) {
        EXPECT_TRUE(texts.contains(expected)) << expected << "\n" << texts.join("\n").toStdString();
    }
    EXPECT_EQ(dialog.reveal_field(), nullptr);
    EXPECT_EQ(dialog.ranking()->rowCount(), 0);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    // Leaving with Escape does not count as a reveal.
    EXPECT_FALSE(dialog.revealed());
}

TEST(ResultDialogTest, AbstainedFieldSearchMarksFailedChecks) {
    WindowFixture fixture;
    ResearchStore& store = fixture.store();
    const std::string participant = store.create_participant();
    const std::string session =
        store.create_session(participant, "blind", false, metadata_for({"tiger", "lion", "cat"}));
    store.commit(session, field_result(false));
    ResultDialog dialog(fixture.window(), session);
    const QStringList texts = label_texts(&dialog);
    // A null prediction is shown as an outcome of its own, although the ranking still has a
    // leader.
    EXPECT_TRUE(texts.contains("No word verified"));
    EXPECT_TRUE(texts.contains("Evidence checks · PASS separation  FAIL permutation"));
    EXPECT_TRUE(texts.contains("Implied spelling · most likely lengths 5:38% 4:20% · leading letters T ?"));
    // The 42 is the trials entry of the committed result; no trial events were stored for this
    // session.
    EXPECT_TRUE(texts.contains("42 probes · 3 candidates · Chance 33.33%"));
    ASSERT_EQ(dialog.ranking()->rowCount(), 2);
    // The score 0.123456 is rounded to four decimals.
    EXPECT_EQ(dialog.ranking()->item(0, 1)->text(), "0.1235");
    // The committed blind session without a target offers the reveal.
    EXPECT_NE(dialog.reveal_field(), nullptr);

    // Filled by the handler below, which has to be in place before the click: the click opens a
    // modal window and returns only after that window is closed.
    auto evidence = std::make_shared<QString>();
    on_next_modal([evidence](QWidget* modal) {
        EXPECT_EQ(modal->windowTitle(), "Decision evidence");
        *evidence = modal->findChild<QTextBrowser*>()->toPlainText();
        QTest::keyClick(modal, Qt::Key_Escape);
    });
    // The button is found by its caption, so a change of wording in the dialog must be made here
    // too.
    for (QPushButton* inspect : dialog.findChildren<QPushButton*>()) {
        if (inspect->text() == "Inspect decision checks and stimulus choices") inspect->click();
    }
    const Json shown = Json::parse(evidence->toStdString());
    // The evidence is a selection with its own order: checks comes first, although field_result
    // starts with the prediction.
    EXPECT_EQ(shown.begin().key(), "checks");
    // field_result has no encoder entry, so a missing key is listed as null and not left out.
    EXPECT_TRUE(shown["encoder"].is_null());
    EXPECT_EQ(shown.size(), 12u);
}

TEST(ResultDialogTest, RevealRecordsTheNormalisedWordOnceAndReopens) {
    WindowFixture fixture;
    ResearchStore& store = fixture.store();
    const std::string participant = store.create_participant();
    const std::string session =
        store.create_session(participant, "blind", false, metadata_for({"tiger", "lion", "cat"}));
    // The reveal comes after the commit, when the prediction can no longer change; this one is
    // tiger, the word revealed below.
    store.commit(session, field_result(true));
    {
        ResultDialog dialog(fixture.window(), session);
        EXPECT_TRUE(label_texts(&dialog).contains("Prediction locked"));
        EXPECT_TRUE(label_texts(&dialog).contains("TIGER"));
        // A word outside the vocabulary is refused by the store; nothing is recorded.
        auto refused = std::make_shared<SeenMessage>();
        // Set up before the call, since the refusal is reported in a modal box that holds up
        // record_ground_truth until it is closed.
        expect_message(refused);
        dialog.reveal_field()->setText("zebra");
        dialog.record_ground_truth();
        EXPECT_EQ(refused->title, "Tavrin");
        EXPECT_FALSE(refused->text.isEmpty());
        // The refusal leaves the dialog unrevealed, so the same field can take a second attempt
        // below.
        EXPECT_FALSE(dialog.revealed());
        EXPECT_TRUE(store.session(session)["target"].is_null());

        // Spaces and capitals are removed before the word is looked up and stored, so this arrives
        // as tiger.
        dialog.reveal_field()->setText("  TIGER ");
        QTest::mouseClick(dialog.reveal_button(), Qt::LeftButton);
        EXPECT_TRUE(dialog.revealed());
    }
    EXPECT_EQ(store.session(session)["target"], "tiger");
    // A new dialog reads the stored state again, which shows that the reveal was saved and not
    // just displayed. The field is gone because a recorded target is not asked for twice.
    ResultDialog reopened(fixture.window(), session);
    EXPECT_TRUE(label_texts(&reopened).contains("Revealed target: tiger · Exact match"));
    EXPECT_EQ(reopened.reveal_field(), nullptr);
}

TEST(ResultDialogTest, StoredFieldEngineResultOfASyntheticSession) {
    WindowFixture fixture;
    ResearchStore& store = fixture.store();
    // 256 words keep the run short and give the chance checked below: 100 / 256 = 0.390625, shown
    // as 0.39%.
    const auto vocabulary = shipped_vocabulary()->subset(256);
    SimulationSettings settings;
    settings.strategy = "field";
    // A fixed seed gives the simulation the same random sequence in each run.
    settings.seed = 11;
    settings.max_probes = 40;
    Json result = run_simulation(vocabulary, settings);
    const std::string target = result["target"].get<std::string>();
    // The simulation reports its target inside the result. It is taken out here and passed to
    // reveal after the commit, so the committed result holds only the prediction side.
    result.erase("target");
    const std::string participant = store.create_participant();
    const std::string session =
        store.create_session(participant, "evaluation", true, metadata_for(vocabulary->words()));
    store.commit(session, result);
    store.reveal(session, target);

    ResultDialog dialog(fixture.window(), session);
    const QStringList texts = label_texts(&dialog);
    EXPECT_TRUE(texts.contains("SYNTHETIC DEMO · NO PARTICIPANT MEASUREMENT"));
    EXPECT_TRUE(texts.contains("Synthetic demo complete"));
    // The run may end without a prediction. Null compared with a word is false, which gives the
    // wording for no exact match, so the test does not depend on the engine finding the word.
    const bool exact = result["prediction"] == target;
    EXPECT_TRUE(texts.contains(QString::fromStdString("Computer-generated target: " + target +
                                                      (exact ? " · Exact match" : " · Not an exact match"))));
    // The values depend on the run, so only the fixed beginning is matched. A size of exactly 1
    // also catches a sentence that is shown twice.
    EXPECT_TRUE(texts.filter(QRegularExpression("^Evidence checks · (PASS|FAIL) ")).size() == 1);
    EXPECT_TRUE(texts.filter(QRegularExpression("^Chance that shuffled responses would look this good: p = ")).size() ==
                1);
    EXPECT_TRUE(texts.contains(QString("%1 probes · 256 candidates · Chance 0.39%").arg(result["trials"].get<int>())));
    // The table holds five rows, far fewer than the 256 candidates.
    EXPECT_EQ(dialog.ranking()->rowCount(), 5);
    EXPECT_EQ(dialog.reveal_field(), nullptr);  // synthetic sessions never offer a reveal
    dialog.show();
    // Positions and heights are final only once the window is on screen, so the layout checks have
    // to follow this wait.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(reading_order_problems(&dialog), "");
    // All five rows in view within the table's 270 px.
    QTableWidget* ranking = dialog.ranking();
    EXPECT_LE(ranking->height(), 270);
    // Row positions count from the top of the viewport, so position plus height is the lower edge
    // of the fifth row. It must not lie below the viewport, or the row would need scrolling.
    EXPECT_LE(ranking->rowViewportPosition(4) + ranking->rowHeight(4), ranking->viewport()->height());
}
