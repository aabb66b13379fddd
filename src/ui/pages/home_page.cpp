/*
 * Lays out the landing page: an introduction with two entry buttons beside a list of steps, three
 * feature cards, a readiness line and a table of recent results. The buttons and the table only
 * emit signals, so moving to another page is left to whoever connects to them. After construction,
 * set_readiness and show_recent replace the readiness text and the table rows.
 */
#include "ui/pages/home_page.hpp"

#include "ui/page.hpp"
#include "ui/plain_text.hpp"
#include "ui/widgets.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace tavrin::ui {

namespace {

// Builds one card with a title, a body and a button that runs open; the callback is moved into the
// button, so the caller keeps no copy.
QFrame* feature_card(const QString& title, const QString& body, std::function<void()> open) {
    Card box = card(title, body);
    // The stretch sits between body and button and pushes the button to the bottom, so the buttons
    // of equally tall cards line up even when their texts differ in length.
    box.layout->addStretch(1);
    box.layout->addWidget(button("Open  →", std::move(open)), 0, Qt::AlignLeft);
    return box.frame;
}

}  // namespace

HomePage::HomePage(long long word_count, long long dimensions, QWidget* parent) : QWidget(parent) {
    QVBoxLayout* layout = page_layout(this, "Keep your word private.",
                                      "Tavrin selects the stimuli, measures your responses and challenges the leading "
                                      "candidates before accepting a result.");

    Card intro = card();
    auto* columns = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->addWidget(label("ADAPTIVE WORD INFERENCE", "eyebrow"));
    left->addWidget(label("Letters. Meanings.\nRepeated verification.", "title"));
    // arg binds to the middle literal alone, before the + operators join the parts, so the word
    // count is added as finished text and is not searched for place markers.
    left->addWidget(label(QString::fromStdString(grouped_count(word_count)) +
                              QString(" candidate words · %1 semantic dimensions.\n").arg(dimensions) +
                              "No calibration needed: each probe weights the map, and the word is where the "
                              "constraints meet.",
                          "subtitle", true));
    left->addSpacing(10);
    auto* actions = new QHBoxLayout;
    actions->addWidget(button(
        "Set up my camera  →", [this] { emit setup_camera_requested(); }, true));
    actions->addWidget(button("Begin private word search  →", [this] { emit guided_search_requested(); }));
    actions->addStretch(1);
    left->addLayout(actions);
    auto* right = new QVBoxLayout;
    right->addWidget(label("YOUR INFERENCE SEQUENCE", "eyebrow"));
    for (const char* step : {"01   Check the live camera signal", "02   Rest a few seconds for your baseline",
                             "03   Privately choose a supported word", "04   Adaptive search → repeated challenge"}) {
        right->addWidget(label(step, "subtitle"));
    }
    // Takes up the spare height, so the steps stay together at the top when the left column is
    // taller.
    right->addStretch(1);
    // Equal stretch factors share the width evenly between the two columns.
    columns->addLayout(left, 2);
    columns->addLayout(right, 2);
    intro.layout->addLayout(columns);
    layout->addWidget(intro.frame);

    auto* cards = new QHBoxLayout;
    cards->setSpacing(18);
    cards->addWidget(feature_card("Personal calibration",
                                  "Optional. Separate known-target sessions train a validated response model, which "
                                  "sharpens the channel a field search reads.",
                                  [this] { emit personal_calibration_requested(); }));
    cards->addWidget(feature_card("Word atlas",
                                  "Inspect word meanings and neighbors in the 3D atlas before choosing privately.",
                                  [this] { emit atlas_requested(); }));
    cards->addWidget(feature_card("Synthetic preview",
                                  "An explicit software demonstration using an artificial target and artificial "
                                  "responses.",
                                  [this] { emit synthetic_preview_requested(); }));
    layout->addLayout(cards);

    // This text stands until the first call of set_readiness.
    readiness_ = label("Camera and personal model required for measurement.", "sourceStatus", true);
    layout->addWidget(readiness_);
    layout->addWidget(label("Recent results", "cardTitle"));
    recent_ = table({"Participant", "Mode", "Source", "Status", "Created"});
    // Caps the height, so a longer list scrolls inside the table instead of stretching the page.
    recent_->setMaximumHeight(175);
    recent_->setAccessibleName("Recent results");
    recent_->setToolTip(plain_tooltip("Double-click a result (or press Enter on it) to open it in the session records."));
    // Activation is a double-click or Enter on a row.
    connect(recent_, &QTableWidget::activated, this, [this](const QModelIndex& index) { emit recent_opened(index.row()); });
    layout->addWidget(recent_);
    layout->addStretch(1);
}

void HomePage::set_readiness(const QString& text) { readiness_->setText(text); }

// The headings are fixed in the constructor, so the cells of each row must come in that order.
void HomePage::show_recent(const std::vector<std::vector<Json>>& rows) { fill_table(recent_, rows); }

}  // namespace tavrin::ui
