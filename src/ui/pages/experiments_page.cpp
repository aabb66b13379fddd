#include "ui/pages/experiments_page.hpp"

#include "experiments/protocol.hpp"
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
#include <QSpinBox>
#include <QVBoxLayout>

namespace tavrin::ui {

ExperimentsPage::ExperimentsPage(int vocabulary_words, QWidget* parent) : QWidget(parent) {
    QVBoxLayout* layout = page_layout(this, "Guided word search",
                                      "Read each instruction, keep your chosen word in mind and respond naturally. The "
                                      "system chooses the next stimulus and reserves fresh trials for verification.");

    mode_ = new QComboBox;
    mode_->setObjectName("experimentMode");
    for (const ExperimentMode& entry : EXPERIMENT_MODES) mode_->addItem(entry.item, entry.data);
    source_ = new QComboBox;
    source_->setObjectName("experimentSource");
    source_->addItem("Choose a signal source…");
    source_->addItem("Camera experiment · live feed required", "camera");
    source_->addItem("Synthetic demo · computer-generated target and responses", "simulation");
    strategy_ = new QComboBox;
    for (const char* name : STRATEGIES) strategy_->addItem(name);
    candidate_count_ = new QSpinBox;
    candidate_count_->setRange(10, std::max(10, vocabulary_words));
    probe_count_ = new QSpinBox;
    probe_count_->setRange(5, 1000);

    Card setup = card("Session setup");
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(25);
    grid->setVerticalSpacing(16);
    const std::pair<const char*, QWidget*> rows[] = {{"Experiment mode", mode_},
                                                     {"Signal source", source_},
                                                     {"Probe strategy", strategy_},
                                                     {"Candidate vocabulary", candidate_count_},
                                                     {"Maximum probes", probe_count_}};
    int row = 0;
    for (const auto& [caption, control] : rows) {
        QLabel* caption_label = label(caption, "subtitle");
        caption_label->setBuddy(control);
        control->setAccessibleName(caption);
        grid->addWidget(caption_label, row, 0);
        grid->addWidget(control, row, 1);
        ++row;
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

    auto* actions = new QHBoxLayout;
    actions->addWidget(button("View supported candidate words", [this] { emit candidates_requested(); }));
    start_button_ = button("Start session", [this] { emit start_requested(); });
    start_button_->setObjectName("startSession");
    actions->addWidget(start_button_);
    actions->addStretch(1);
    layout->addLayout(actions);

    progress_ = new QProgressBar;
    progress_->setValue(0);
    progress_->setAccessibleName("Session progress");
    layout->addWidget(progress_);
    message_ = label("No active session", "subtitle", true);
    layout->addWidget(message_);

    auto* running = new QHBoxLayout;
    pause_button_ = button("Pause session", [this] { emit pause_requested(); });
    pause_button_->setEnabled(false);
    stop_button_ = button("Stop session", [this] { emit stop_requested(); });
    stop_button_->setEnabled(false);
    running->addWidget(pause_button_);
    running->addWidget(stop_button_);
    running->addStretch(1);
    layout->addLayout(running);
    layout->addStretch(1);

    connect(mode_, &QComboBox::currentIndexChanged, this, [this] { emit mode_changed(); });
    connect(source_, &QComboBox::currentIndexChanged, this, [this] { emit source_changed(); });
}

std::string ExperimentsPage::mode() const { return mode_->currentData().toString().toStdString(); }

std::string ExperimentsPage::source() const { return source_->currentData().toString().toStdString(); }

std::string ExperimentsPage::strategy() const { return strategy_->currentText().toStdString(); }

void ExperimentsPage::select_mode(const std::string& mode) {
    const int index = mode_->findData(QString::fromStdString(mode));
    if (index >= 0) mode_->setCurrentIndex(index);
}

void ExperimentsPage::select_source(const std::string& source) {
    const int index = source_->findData(QString::fromStdString(source));
    if (index >= 0) source_->setCurrentIndex(index);
}

void ExperimentsPage::show_notice(const Notice& notice) {
    source_status_->setText(notice.heading);
    notice_->setText(notice.text);
    start_button_->setText(literal_caption(notice.caption));
    start_button_->setEnabled(notice.start_enabled);
}

void ExperimentsPage::set_setup_enabled(bool enabled) {
    for (QWidget* control :
         std::initializer_list<QWidget*>{strategy_, candidate_count_, probe_count_, protocol_button_, source_, mode_}) {
        control->setEnabled(enabled);
    }
}

void ExperimentsPage::set_message(const QString& text) { message_->setText(text); }

}  // namespace tavrin::ui
