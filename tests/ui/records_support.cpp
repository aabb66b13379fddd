/*
 * Stores ready-made sessions, answers modal boxes and catches the file locations the program asks
 * the desktop to open. A session is written in the order create, trial events, commit and optional
 * reveal.
 */
#include "records_support.hpp"

#include "ui_support.hpp"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QWidget>

namespace tavrin::test {

std::string store_finished_session(ResearchStore& store, const FinishedSession& session) {
    const std::string id = store.create_session(session.participant, session.mode, session.simulated, session.metadata);
    int index = 0;
    for (const double entropy : session.entropies) {
        store.append_event(id, "trial",
                           {{"trial_index", index}, {"probe", {{"text", "probe"}, {"value", "x"}}}, {"entropy", entropy}});
        ++index;
    }
    Json ranking = Json::array();
    for (const auto& word : session.ranking) ranking.push_back({{"word", word}, {"probability", 0.2}});
    // index has by now counted the entropies, so the stored trial count agrees with the events; an
    // empty list gives 0.
    store.commit(id, {{"prediction", session.prediction}, {"ranking", ranking}, {"trials", index}});
    if (!session.target.empty()) store.reveal(id, session.target);
    return id;
}

void answer_next_box(QMessageBox::StandardButton button, QString* text) {
    // The callback runs later, so the string behind text must still exist when the box opens.
    on_next_modal([button, text](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) {
            modal->close();
            return;
        }
        if (text) *text = box->text();
        if (button == QMessageBox::NoButton) {
            box->close();
        } else if (QAbstractButton* choice = box->button(button)) {
            choice->click();
        }
    });
}

// The handler is application-wide and calls open by name, so the destructor must unset it before
// this object is gone.
DesktopRecorder::DesktopRecorder() { QDesktopServices::setUrlHandler("file", this, "open"); }

DesktopRecorder::~DesktopRecorder() { QDesktopServices::unsetUrlHandler("file"); }

void DesktopRecorder::open(const QUrl& url) { urls_.push_back(url); }

}  // namespace tavrin::test
