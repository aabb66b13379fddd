/*
 * Lays out the set-up controls in a scroll area above a run panel and reports what the user does
 * as signals. A receiver reads the choices back through mode(), source() and strategy(), and sends
 * text and enabled states in through show_notice, set_setup_enabled and set_message. Selectors are
 * filled first and connected last, so building the page emits none of its signals. The enabled
 * state of the stop button doubles as the mark of a running session, which clear_outcome relies
 * on.
 */
#include "ui/pages/experiments_page.hpp"

#include "experiments/protocol.hpp"
#include "ui/descriptions.hpp"
#include "ui/page.hpp"
#include "ui/session/start_rule.hpp"
#include "ui/widgets.hpp"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>

namespace tavrin::ui {

ExperimentsPage::ExperimentsPage(int vocabulary_words, QWidget* parent) : QWidget(parent) {
    // The set-up scrolls; the run controls below it stay in view at every window size.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(12);
    auto* setup_page = new QWidget;
    QVBoxLayout* layout = page_layout(setup_page, "Guided word search",
                                      "Read each instruction, keep your chosen word in mind and respond naturally. The "
                                      "system chooses the next stimulus and reserves fresh trials for verification.");
    setup_area_ = scrolled_page(setup_page);
    // Stretch 1 gives the scroll area the spare height; run_panel is added later without a stretch
    // factor and keeps to the height it needs.
    outer->addWidget(setup_area_, 1);

    mode_ = new QComboBox;
    mode_->setObjectName("experimentMode");
    for (const ExperimentMode& entry : EXPERIMENT_MODES) {
        // The visible text and the data are separate: mode() returns entry.data, so an item can be
        // reworded without changing what callers compare.
        mode_->addItem(entry.item, entry.data);
        // addItem appends, so count() - 1 is the index of the entry just added.
        mode_->setItemData(mode_->count() - 1, plain_tooltip(mode_description(entry.data)), Qt::ToolTipRole);
    }
    source_ = new QComboBox;
    source_->setObjectName("experimentSource");
    // The placeholder carries no data, and an invalid QVariant converts to an empty string, which
    // is what source() returns until a real source is chosen.
    source_->addItem("Choose a signal source…");
    source_->addItem("Camera experiment · live feed required", "camera");
    source_->addItem("Synthetic demo · computer-generated target and responses", "simulation");
    strategy_ = new QComboBox;
    for (const char* name : STRATEGIES) {
        // Unlike the modes, a strategy has no item data: strategy() returns the visible text, and
        // strategy_description is looked up with it. Rewording an item therefore changes the key.
        strategy_->addItem(name);
        strategy_->setItemData(strategy_->count() - 1, plain_tooltip(strategy_description(name)), Qt::ToolTipRole);
    }
    // Every item in view: the lists are short, so no popup needs a scroll arrow.
    for (QComboBox* box : {mode_, source_, strategy_}) box->setMaxVisibleItems(box->count());
    candidate_count_ = new QSpinBox;
    // The upper end never falls below the lower one: 5000 words give 10 to 5000, while 6 words
    // give 10 to 10. The tooltip below repeats the expression, so change both together.
    candidate_count_->setRange(10, std::max(10, vocabulary_words));
    candidate_count_->setToolTip(plain_tooltip(
        QString("How many of the most common words are candidates: 10 to %1.").arg(std::max(10, vocabulary_words))));
    probe_count_ = new QSpinBox;
    probe_count_->setRange(5, 1000);
    probe_count_->setToolTip(plain_tooltip("The most probes the session shows before it must decide: 5 to 1000."));
    mode_description_ = label("", "subtitle", true);
    strategy_description_ = label("", "subtitle", true);

    Card setup = card("Session setup");
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(25);
    grid->setVerticalSpacing(16);
    const std::pair<const char*, QWidget*> rows[] = {{"Experiment mode", mode_},
                                                     {"Signal source", source_},
                                                     {"Probe strategy", strategy_},
                                                     {"Candidate vocabulary", candidate_count_},
                                                     {"Maximum probes", probe_count_}};
    // Counts grid lines, not entries, because a description takes a line of its own: mode 0 with
    // its text on 1, source 2, strategy 3 with its text on 4, candidates 5, probes 6.
    int row = 0;
    for (const auto& [caption, control] : rows) {
        QLabel* caption_label = label(caption, "subtitle");
        caption_label->setBuddy(control);
        control->setAccessibleName(caption);
        grid->addWidget(caption_label, row, 0);
        grid->addWidget(control, row, 1);
        ++row;
        // The description follows its selector's choice, directly beneath it.
        QLabel* description = control == mode_ ? mode_description_ : control == strategy_ ? strategy_description_ : nullptr;
        if (description) grid->addWidget(description, row++, 1);
    }
    grid->setColumnStretch(1, 1);
    setup.layout->addLayout(grid);
    protocol_button_ = button("Advanced protocol & timing", [this] { emit protocol_requested(); });
    setup.layout->addWidget(protocol_button_, 0, Qt::AlignLeft);
    layout->addWidget(setup.frame);

    source_status_ = label("Choose a signal source", "sourceStatus", true);
    layout->addWidget(source_status_);
    notice_ = label("", "subtitle", true);
    layout->addWidget(notice_);
    demo_row_ = new QWidget;
    auto* demo = new QHBoxLayout(demo_row_);
    demo->setContentsMargins(0, 0, 0, 0);
    demo_seed_ = label("", "subtitle", true);
    demo->addWidget(demo_seed_, 1);
    new_target_button_ = button("Draw a new target", [this] { emit new_target_requested(); });
    new_target_button_->setToolTip(plain_tooltip(
        "Writes a fresh seed into the protocol, so the next synthetic demo draws another target. Stored sessions "
        "keep the seed they ran with and still reproduce."));
    demo->addWidget(new_target_button_, 0, Qt::AlignTop);
    // Matches the placeholder source; the handler of source_ below shows the row only while
    // "simulation" is selected.
    demo_row_->hide();
    layout->addWidget(demo_row_);
    layout->addStretch(1);

    auto* run_panel = new QWidget;
    run_panel->setObjectName("runPanel");
    auto* run = new QVBoxLayout(run_panel);
    run->setContentsMargins(0, 0, 0, 0);
    run->setSpacing(10);
    auto* actions = new QHBoxLayout;
    actions->addWidget(button("View supported candidate words", [this] { emit candidates_requested(); }));
    start_button_ = button("Start session", [this] { emit start_requested(); });
    start_button_->setObjectName("startSession");
    actions->addWidget(start_button_);
    actions->addStretch(1);
    run->addLayout(actions);

    progress_ = new QProgressBar;
    progress_->setValue(0);
    progress_->setAccessibleName("Session progress");
    // The text sits on the filled part once the bar is half full: it then takes the ink colour.
    connect(progress_, &QProgressBar::valueChanged, this, [this] { update_progress_ink(); });
    run->addWidget(progress_);
    message_ = label("No active session", "subtitle", true);
    run->addWidget(message_);

    auto* running = new QHBoxLayout;
    pause_button_ = button("Pause session", [this] { emit pause_requested(); });
    // Pause and stop start disabled because no session runs yet. Nothing in this class enables
    // them; that is done through pause_button() and stop_button().
    pause_button_->setEnabled(false);
    stop_button_ = button("Stop session", [this] { emit stop_requested(); });
    stop_button_->setEnabled(false);
    running->addWidget(pause_button_);
    running->addWidget(stop_button_);
    running->addStretch(1);
    run->addLayout(running);
    outer->addWidget(run_panel);

    // The connections must stay below the code that fills the selectors: the first addItem moves
    // the current index from -1 to 0, which would run these handlers before demo_row_ and the
    // description labels exist. Each handler updates the page before it emits, so a receiver sees
    // texts that match the new choice, and setup_changed comes last.
    connect(mode_, &QComboBox::currentIndexChanged, this, [this] {
        show_descriptions();
        emit mode_changed();
        emit setup_changed();
    });
    connect(source_, &QComboBox::currentIndexChanged, this, [this] {
        demo_row_->setVisible(source() == "simulation");
        emit source_changed();
        emit setup_changed();
    });
    connect(strategy_, &QComboBox::currentIndexChanged, this, [this] {
        show_descriptions();
        emit setup_changed();
    });
    for (QSpinBox* spin : {candidate_count_, probe_count_}) {
        connect(spin, &QSpinBox::valueChanged, this, [this] { emit setup_changed(); });
    }
    // The initial selection was made before the handlers were connected, so the first descriptions
    // have to be filled in here.
    show_descriptions();
}

void ExperimentsPage::show_descriptions() {
    // The same text goes to the line beneath a selector and to the tooltip of the closed box; the
    // item tooltips set in the constructor serve the open list.
    mode_description_->setText(mode_description(mode()));
    strategy_description_->setText(strategy_description(strategy()));
    strategy_->setToolTip(plain_tooltip(strategy_description(strategy())));
    mode_->setToolTip(plain_tooltip(mode_description(mode())));
}

void ExperimentsPage::show_demo_seed(long long seed) {
    demo_seed_->setText(QString("Reproducible demo: the protocol's seed %1 draws the same target every time. "
                                "Draw a new target for a different word.")
                            .arg(seed));
}

void ExperimentsPage::update_progress_ink() {
    // Doubling the filled part keeps the half-way test in whole numbers: with a range of 0 to 25,
    // value 12 gives 24 >= 25, false, and 13 gives 26 >= 25, true. An empty range such as 0 to 0
    // has no half and counts as not over.
    const bool over = progress_->maximum() > progress_->minimum() &&
                      2 * (progress_->value() - progress_->minimum()) >= progress_->maximum() - progress_->minimum();
    // valueChanged fires at every step, so the restyling below is done only when the flag flips. A
    // property that was never set reads as false.
    if (progress_->property("filled").toBool() == over) return;
    progress_->setProperty("filled", over);
    // Qt does not re-evaluate style sheet selectors when a dynamic property changes; unpolishing
    // and polishing again makes the new value of "filled" take effect.
    progress_->style()->unpolish(progress_);
    progress_->style()->polish(progress_);
}

void ExperimentsPage::clear_outcome() {
    // Only a finished session's summary goes; a running session keeps its progress.
    if (stop_button_->isEnabled()) return;
    // Puts back the plain percentage in place of whatever text a session left in the bar.
    // Resetting the value then goes through valueChanged, which also returns the ink to its
    // unfilled state.
    progress_->setFormat("%p%");
    progress_->setValue(0);
    message_->setText("No active session");
}

std::string ExperimentsPage::mode() const { return mode_->currentData().toString().toStdString(); }

std::string ExperimentsPage::source() const { return source_->currentData().toString().toStdString(); }

std::string ExperimentsPage::strategy() const { return strategy_->currentText().toStdString(); }

void ExperimentsPage::select_mode(const std::string& mode) {
    // findData gives -1 for an unknown mode, and the selection then stays as it is. A real change
    // runs the same handler as a choice by the user, so a preset also emits mode_changed and
    // setup_changed; choosing the mode already shown emits nothing.
    const int index = mode_->findData(QString::fromStdString(mode));
    if (index >= 0) mode_->setCurrentIndex(index);
}

void ExperimentsPage::select_source(const std::string& source) {
    const int index = source_->findData(QString::fromStdString(source));
    if (index >= 0) source_->setCurrentIndex(index);
}

void ExperimentsPage::show_notice(const Notice& notice) {
    // The start button's caption and enabled state come from the same Notice as the explanation,
    // so the button cannot disagree with the text above it.
    source_status_->setText(notice.heading);
    notice_->setText(notice.text);
    start_button_->setText(literal_caption(notice.caption));
    start_button_->setEnabled(notice.start_enabled);
}

void ExperimentsPage::set_setup_enabled(bool enabled) {
    // The element type is spelled out because a braced list of different widget pointer types has
    // no common type to deduce.
    for (QWidget* control :
         std::initializer_list<QWidget*>{strategy_, candidate_count_, probe_count_, protocol_button_, source_, mode_}) {
        control->setEnabled(enabled);
    }
}

void ExperimentsPage::set_message(const QString& text) { message_->setText(text); }

}  // namespace tavrin::ui
