#pragma once

// Stored sessions for the research pages' tests, and the desktop hand-off they open files with.

#include "core/json.hpp"
#include "storage/research_store.hpp"

#include <QMessageBox>
#include <QObject>
#include <QUrl>

#include <string>
#include <vector>

namespace tavrin::test {

struct FinishedSession {
    std::string participant = "P001";
    std::string mode = "blind";
    bool simulated = false;
    Json prediction = nullptr;
    std::vector<std::string> ranking = {};
    std::string target = {};  // empty: never revealed
    Json metadata = Json{{"candidate_count", 20000}};
    std::vector<double> entropies = {9.9, 8.5, 7.25};
};

// Creates, fills, commits and (with a target) reveals a session; returns its id.
std::string store_finished_session(ResearchStore& store, const FinishedSession& session);

// Answers the next message box with `button`, or closes it with NoButton; `text` receives its text.
void answer_next_box(QMessageBox::StandardButton button, QString* text = nullptr);

// Receives every URL the application hands to the desktop while it lives.
class DesktopRecorder : public QObject {
    Q_OBJECT
public:
    DesktopRecorder();
    ~DesktopRecorder() override;
    const std::vector<QUrl>& urls() const { return urls_; }

public slots:
    void open(const QUrl& url);

private:
    std::vector<QUrl> urls_;
};

}  // namespace tavrin::test
