/*
 * Shows one stored session as a modal dialog and lets the user add the true word to it. The
 * constructor turns the session's JSON into widgets once, taking most sentences from the
 * result_texts functions, and does not refresh them in place. A reveal goes through
 * record_ground_truth, which writes to the store, sets a flag and accepts. show_result reads the
 * flags after exec() returns: after a reveal it reads the session again and builds a new dialog,
 * and a request for the records page is passed on to the main window.
 */
#include "ui/dialogs/result_dialog.hpp"

#include "core/text.hpp"
#include "storage/research_store.hpp"
#include "ui/main_window.hpp"
#include "ui/pages/session_records.hpp"
#include "ui/plain_text.hpp"
#include "ui/dialogs/result_texts.hpp"
#include "ui/dialogs/text_dialog.hpp"
#include "ui/main_window.hpp"
#include "ui/plain_text.hpp"
#include "ui/widgets.hpp"

#include <QCompleter>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <initializer_list>

namespace tavrin::ui {

namespace {

constexpr int kRankingMaxHeight = 270;
constexpr int kRankingRows = 5;
constexpr QSize kPreferredSize(790, 730);
// Evidence on the left, ranking and target on the right.
constexpr QSize kWideSize(1160, 730);
// Longer than any word of the vocabulary.
constexpr int kRevealLength = 64;

bool present(const Json& value) { return !value.is_null(); }

// The named result entries in order, null where absent.
Json pick(const Json& result, std::initializer_list<const char*> keys) {
    // An absent key is still written, as null, so the evidence viewer shows that the entry was
    // missing instead of leaving it out.
    Json picked = Json::object();
    for (const char* key : keys) picked[key] = member_or_null(result, key);
    return picked;
}

// The tests run from strongest to weakest: simulated data is named first, so a demo never gets the
// title "Prediction locked". An aborted demo reads "Synthetic demo aborted". A real session
// without a prediction reads "No word verified" for the two gated strategies and otherwise
// "Session aborted", or whatever its status is.
QString title_for(const Json& session, const Json& result) {
    const QString status = plain_qtext(session["status"]);
    if (session["simulated"].get<bool>()) {
        return status == "complete" ? QString("Synthetic demo complete") : "Synthetic demo " + status;
    }
    if (present(member_or_null(result, "prediction"))) return "Prediction locked";
    const Json& strategy = member_or_null(result, "strategy");
    if (strategy == "verified" || strategy == "semantic-field") return "No word verified";
    return "Session " + status;
}

}  // namespace

// Reads the session from the window's store and hands it to the other constructor, which does all
// the building.
ResultDialog::ResultDialog(MainWindow& window, const std::string& session_id)
    : ResultDialog(window, session_id, window.store().session(session_id)) {}

ResultDialog::ResultDialog(MainWindow& window, const std::string& session_id, const Json& session)
    : QDialog(&window), window_(window), session_id_(session_id) {
    // A session without a result gets an empty object, so the lookups below can all run and find
    // their entries absent.
    const Json result = session["result"].is_object() ? session["result"] : Json::object();
    const bool simulated = session["simulated"].get<bool>();
    const Json& verification = member_or_null(result, "verification");
    // True when a non-empty verification record exists. It does not mean that a word passed, so it
    // may be true while the prediction is null.
    const bool verified = verification.is_object() && !verification.empty();
    const bool field = present(member_or_null(result, "confirmation"));
    // A gated search brings its evidence: the ranking, target and reveal then sit beside it, so the
    // prediction, the checks and the target line are all in view without scrolling.
    const bool two_columns = verified || field;
    // Stays null in a session without gated evidence. The tab order below tests it.
    QPushButton* inspect_evidence = nullptr;

    setWindowTitle("Tavrin · Session result");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(30, 26, 30, 26);
    outer->setSpacing(16);
    // A long field-search result must stay reachable on small screens.
    auto* body = new QWidget;
    auto* columns = new QHBoxLayout(body);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(28);
    auto* layout = new QVBoxLayout;
    layout->setSpacing(16);
    columns->addLayout(layout, 1);
    // With one column, side is the same layout as the main one, so the ranking and target follow
    // the summary there and come before the reveal controls.
    QVBoxLayout* side = layout;
    if (two_columns) {
        side = new QVBoxLayout;
        side->setSpacing(16);
        columns->addLayout(side, 1);
    }
    auto* scroll = new QScrollArea;
    // The body follows the width of the viewport, which lets long labels wrap instead of scrolling
    // sideways.
    scroll->setWidgetResizable(true);
    // Keeps the scroll area itself out of the Tab chain, so that Tab moves between the controls
    // inside it.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    layout->addWidget(label(simulated                                ? QString("SYNTHETIC DEMO · NO PARTICIPANT MEASUREMENT")
                            : session_source(session) == "VIDEO FILE" ? QString("VIDEO FILE DATA · NOT A LIVE CAMERA")
                                                                      : QString("CAMERA DATA"),
                            "eyebrow"));
    layout->addWidget(label(title_for(session, result), "title"));
    if (simulated) {
        layout->addWidget(
            label("The computer generated the target and all responses. This result is not a prediction "
                  "of a word you privately chose.",
                  "subtitle", true));
        layout->addWidget(label("Search result from artificial responses", "subtitle"));
    }
    // This is the status inside the result, a different entry from the session's own status that
    // title_for uses.
    const Json& status = member_or_null(result, "status");
    QLabel* status_line =
        label(present(status) ? plain_qtext(status) : QString("No prediction was committed."), "subtitle", true);
    status_line->setToolTip(plain_tooltip(confidence_explanation()));
    layout->addWidget(status_line);
    // A session that ended without a result still kept its trials: say how far it got.
    const Json& result_trials = member_or_null(result, "trials");
    // A stored integer wins. Otherwise the trial events in the store are counted, so an
    // interrupted session still shows its real number of probes here and in the chance line.
    const long long trials = result_trials.is_number_integer() ? result_trials.get<long long>()
                                                               : window.store().trial_event_count(session_id);
    if (!present(result_trials)) {
        const QString unfinished = unfinished_text(session["status"], trials);
        if (!unfinished.isEmpty()) layout->addWidget(label(unfinished, "cardTitle", true));
    }
    const Json& prediction = member_or_null(result, "prediction");
    if (present(prediction)) {
        QLabel* metric = label(QString::fromStdString(upper_case(plain_text(prediction))), "metric");
        metric->setToolTip(plain_tooltip(confidence_explanation()));
        layout->addWidget(metric);
    }

    if (verified) {
        layout->addWidget(label(confirmation_text(verification), "subtitle", true));
        // The button's lambda runs long after the constructor has returned, when result is gone,
        // so it captures its own copy of the evidence.
        const Json evidence = pick(result, {"verification_design", "verification", "diagnostics", "decision_audit"});
        inspect_evidence = button("Inspect decision checks and stimulus choices",
                                  [this, evidence] { inspect_decision(evidence); });
        layout->addWidget(inspect_evidence, 0, Qt::AlignLeft);
    }
    // A field search gets its check list, the permutation and confirmation sentence, and then the
    // map region and spelling. The last two are left out when their text functions return empty
    // strings.
    if (field) {
        layout->addWidget(label(evidence_checks_text(member_or_null(result, "checks")), "subtitle", true));
        layout->addWidget(label(field_evidence_text(result), "subtitle", true));
        const QString zone = hot_zone_text(member_or_null(result, "hot_zone"));
        if (!zone.isEmpty()) layout->addWidget(label(zone, "subtitle", true));
        const SpellingTexts spelling = spelling_texts(member_or_null(result, "letter_profile"));
        if (!spelling.heading.isEmpty()) {
            layout->addWidget(label(spelling.heading, "cardTitle", true));
            layout->addWidget(label(spelling.per_position, "subtitle", true));
            layout->addWidget(label("Read directly off the candidate distribution, not a separate spelling model.",
                                    "subtitle", true));
        }
        const Json evidence = pick(result, {"checks", "confidence_detail", "confidence_history", "permutation",
                                            "leader_stability", "confirmation", "confirmation_design", "hot_zone",
                                            "letter_profile", "field", "encoder", "decision_audit"});
        inspect_evidence = button("Inspect decision checks and stimulus choices",
                                  [this, evidence] { inspect_decision(evidence); });
        layout->addWidget(inspect_evidence, 0, Qt::AlignLeft);
    }

    side->addWidget(label(chance_text(Json(trials), member_or_null(session["metadata"], "candidate_count")), "subtitle"));
    ranking_ = table({"Candidate", "Model score (not validated probability)"});
    ranking_->setAccessibleName("Candidate ranking");
    ranking_->horizontalHeaderItem(1)->setToolTip(plain_tooltip(confidence_explanation()));
    std::vector<std::vector<Json>> rows;
    const Json& ranking = member_or_null(result, "ranking");
    // The array test sits in the loop condition, so a missing ranking gives an empty table. The
    // first entries are taken as stored; no sorting happens here.
    for (std::size_t i = 0; ranking.is_array() && i < ranking.size() && i < kRankingRows; ++i) {
        // A numeric score is formatted with 4 as the precision argument. Anything else, null
        // included, goes through plain_text.
        const Json& score = member_or_null(ranking[i], "score");
        rows.push_back(
            {member_or_null(ranking[i], "word"), score.is_number() ? fixed_text(score.get<double>(), 4) : plain_text(score)});
    }
    fill_table(ranking_, rows);
    for (int row = 0; row < ranking_->rowCount(); ++row) {
        if (QTableWidgetItem* item = ranking_->item(row, 1)) item->setToolTip(plain_tooltip(confidence_explanation()));
    }
    ranking_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    side->addWidget(ranking_);
    // Five rows at most, all in view: rows give up a little height so that five of them and the
    // header (as the theme pads it) fit in 270 px, and the table is no taller than its rows need.
    ranking_->horizontalHeader()->ensurePolished();
    // Chrome is the height that does not belong to rows: the header plus the frame at top and
    // bottom. The header has to be polished first, or its size hint could miss the style's
    // padding.
    const int chrome = ranking_->horizontalHeader()->sizeHint().height() + 2 * ranking_->frameWidth();
    // With a chrome of 40, the limit is (270 - 40) / 5 = 46 per row. A default of 30 is kept and
    // five rows take 190 in total; a default of 50 is cut to 46 and five rows take exactly 270.
    const int row_height = std::min(ranking_->verticalHeader()->defaultSectionSize(),
                                    (kRankingMaxHeight - chrome) / kRankingRows);
    ranking_->verticalHeader()->setDefaultSectionSize(row_height);
    // Sets the existing rows explicitly, because the fixed height below is only right if each row
    // has this height. The vertical scroll bar is off, so a taller row would push the last one out
    // of reach.
    for (int row = 0; row < ranking_->rowCount(); ++row) ranking_->setRowHeight(row, row_height);
    ranking_->setFixedHeight(chrome + row_height * ranking_->rowCount());

    const Json& target = session["target"];
    if (present(target)) {
        // Compares the stored values as they are, without folding case or spaces. A missing
        // prediction counts as not exact.
        const bool exact = present(prediction) && prediction == target;
        side->addWidget(label(QString(simulated ? "Computer-generated target: " : "Revealed target: ") +
                                  plain_qtext(target) + (exact ? " · Exact match" : " · Not an exact match"),
                              "cardTitle", true));
    }
    // The reveal needs a real blind session whose prediction was committed and whose target is
    // still empty. Once a target is stored the last test fails, so the reopened dialog shows the
    // target line instead of the field.
    const bool can_reveal =
        !simulated && session["mode"] == "blind" && present(session["committed_ns"]) && !present(target);
    if (can_reveal) {
        layout->addWidget(
            label("Optional: reveal the word you privately chose after the locked prediction.", "subtitle", true));
        reveal_field_ = new QLineEdit;
        reveal_field_->setPlaceholderText("Actual target");
        reveal_field_->setAccessibleName("Actual target");
        // No candidate word is longer; the store refuses anything outside the session's vocabulary.
        reveal_field_->setMaxLength(kRevealLength);
        QStringList words;
        // A null word list iterates as empty, so the field then simply has no suggestions. The
        // completer only suggests; it does not stop other words from being typed.
        for (const Json& word : member_or_null(session["metadata"], "candidate_words")) words << plain_qtext(word);
        auto* completer = new QCompleter(words, reveal_field_);
        completer->setCaseSensitivity(Qt::CaseInsensitive);
        reveal_field_->setCompleter(completer);
        layout->addWidget(reveal_field_);
        reveal_button_ = button(
            "Record ground truth", [this] { record_ground_truth(); }, true);
        // Enter records the word while a reveal is on offer. Otherwise the Close button below
        // becomes the default.
        reveal_button_->setDefault(true);
        layout->addWidget(reveal_button_, 0, Qt::AlignLeft);
    }
    layout->addStretch(1);
    // When both names point to the same layout, a second stretch would be redundant.
    if (side != layout) side->addStretch(1);
    // Tab reads the ranking (top right) before the evidence button and the reveal below it.
    if (two_columns && inspect_evidence) {
        // Each call places its second widget right after its first, so the calls form a chain and
        // have to run in this order. The widgets are already in the dialog's layouts by now, as Qt
        // needs both of a pair in the same window.
        QWidget::setTabOrder(ranking_, inspect_evidence);
        // The reveal button is created together with the field, so one test covers both.
        if (reveal_field_) {
            QWidget::setTabOrder(inspect_evidence, reveal_field_);
            QWidget::setTabOrder(reveal_field_, reveal_button_);
        }
    }

    auto* row = new QHBoxLayout;
    row->addWidget(button("Inspect events", [this] { inspect_events(); }));
    QPushButton* records = button("Open in records", [this] {
        // The flag is set before the dialog closes because show_result reads it as soon as exec()
        // returns. The navigation is left to show_result, after this modal dialog has ended.
        open_records_ = true;
        reject();
    });
    records->setToolTip(plain_tooltip("Shows this session on the session records page, under its own condition."));
    row->addWidget(records);
    row->addStretch(1);
    QPushButton* close = button("Close", [this] { reject(); });
    if (!can_reveal) close->setDefault(true);
    row->addWidget(close);
    outer->addLayout(row);

    // A full result needs more than the usual height: the dialog grows to show all of it, ranking
    // included, where the screen has room, and scrolls only where it has not.
    const QSize preferred = two_columns ? kWideSize : kPreferredSize;
    const QMargins margins = outer->contentsMargins();
    // Wrapped labels get taller as they get narrower, so the height has to be asked for at the
    // real text width. With a frame of 1 and a scroll bar of 14, the wide layout has 1160 - 60 - 2
    // - 14 = 1084. Room for the bar is taken off even when it is not shown.
    const int body_width = preferred.width() - margins.left() - margins.right() - 2 * scroll->frameWidth() -
                           scroll->verticalScrollBar()->sizeHint().width();
    const int needed = margins.top() + margins.bottom() + 2 * scroll->frameWidth() + body->heightForWidth(body_width) +
                       outer->spacing() + row->sizeHint().height();
    // The preferred height is a minimum for the request: a need of 600 still asks for 730, while a
    // need of 900 asks for 900.
    resize_to_fit(this, QSize(preferred.width(), std::max(preferred.height(), needed)));
}

// Needs the reveal field, which exists only when the constructor offered a reveal. If the store
// throws, the message is shown and the dialog stays open with the typed word, so the user can
// correct it.
void ResultDialog::record_ground_truth() {
    const std::string word = normalize_word(reveal_field_->text().toStdString());
    try {
        window_.store().reveal(session_id_, word);
    } catch (const std::exception& error) {
        window_.alert(QString::fromStdString(error.what()));
        return;
    }
    // Set only after the store has taken the word, and before accept() ends exec(), so the caller
    // never sees a reveal that failed.
    revealed_ = true;
    accept();
}

// The viewer lives on the stack and exec() blocks until it closes, so this dialog stays open
// beneath it.
void ResultDialog::inspect_decision(const Json& evidence) {
    TextDialog dialog("Decision evidence", indented_json(evidence), this);
    dialog.exec();
}

void ResultDialog::inspect_events() {
    QString text;
    try {
        // The events are read on every click, not kept from construction. A failed read ends in an
        // alert and no viewer opens.
        text = indented_json(window_.store().events(session_id_));
    } catch (const std::exception& error) {
        window_.alert(QString::fromStdString(error.what()));
        return;
    }
    TextDialog dialog("Session event ledger", text, this);
    dialog.exec();
}

void show_result(MainWindow& window, const std::string& session_id) {
    show_result(window, session_id, window.store().session(session_id));
}

// Takes the session by value because the loop replaces it. Closing the dialog without a reveal
// ends the loop; a reveal goes round again with the stored target, and that second dialog has no
// reveal left to offer.
void show_result(MainWindow& window, const std::string& session_id, Json session) {
    for (;;) {
        ResultDialog dialog(window, session_id, session);
        dialog.exec();
        if (dialog.records_requested()) window.open_in_records(session_id);
        if (!dialog.revealed()) return;
        // Reading back from the store shows what was really saved. The old dialog keeps no
        // reference to this variable, so it may be overwritten while that dialog still exists.
        session = window.store().session(session_id);
    }
}

}  // namespace tavrin::ui
