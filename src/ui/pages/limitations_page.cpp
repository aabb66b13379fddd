/*
 * Builds a fixed page of text: one card with a bulleted list of what the measurements and rankings
 * cannot prove. The constructor does all the work and stores nothing, so the wording changes only
 * by editing the list.
 */
#include "ui/pages/limitations_page.hpp"

#include "ui/page.hpp"
#include "ui/widgets.hpp"

#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

namespace tavrin::ui {

LimitationsPage::LimitationsPage(QWidget* parent) : QWidget(parent) {
    QVBoxLayout* layout = page_layout(this, "The hypothesis must be able to fail.",
                                      "A scientifically useful negative result is better than a misleading "
                                      "demonstration.");
    Card limitations = card("Research limitations");
    // Adjacent string literals join into one, so the commas alone separate the bullets: the list
    // gives seven labels, and a lost comma would merge two of them.
    for (const char* text : {
             "Webcam signals may be extremely weak. Exact-word prediction may remain near chance.",
             "The semantic-response hypothesis is experimental. Similarity in a language vector space is not evidence "
             "of a physiological response.",
             "High calibration accuracy does not imply blind generalization. Individual differences may be large, and "
             "performance may depend on camera quality.",
             "Head movement, blinking, visual size, display luminance, frequency and familiarity can confound apparent "
             "recognition.",
             "Iris size and gaze are ordinary-image proxies. They are not laboratory pupil diameter or calibrated "
             "microsaccade measurements.",
             "Software paint and frame read-completion timestamps do not measure physical display onset or sensor "
             "exposure. Hardware synchronization requires independent instrumentation.",
             "Rankings are model scores until prospective probability calibration has been demonstrated. Synthetic "
             "benchmarks validate code under explicit assumptions only.",
         }) {
        limitations.layout->addWidget(label(QString("•  ") + text, "subtitle", true));
    }
    layout->addWidget(limitations.frame);
    // Takes the height left below the card, which keeps the card at the top of a tall window.
    layout->addStretch(1);
}

}  // namespace tavrin::ui
