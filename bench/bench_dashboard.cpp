// The session records over 200 stored sessions whose metadata each lists 20,000 candidate words,
// on a real main window (offscreen): reading them, refreshing the page, visiting it, and one
// keystroke in its filter.

#include "config/app_config.hpp"
#include "semantics/vocabulary.hpp"
#include "stopwatch.hpp"
#include "storage/research_store.hpp"
#include "ui/main_window.hpp"
#include "ui/pages/dashboard_page.hpp"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace tavrin;

constexpr int kSessions = 200;
constexpr int kParticipants = 10;

// Takes each session through create, commit and reveal in that order, so the target is disclosed
// after the prediction is fixed. The participant ids are formatted here instead of being taken
// from create_participant, so the store must start empty and number its participants from P001.
void fill_store(ResearchStore& store, const Vocabulary& vocabulary) {
    for (int p = 1; p <= kParticipants; ++p) store.create_participant();
    // Built once and passed to every create_session call, which is how each session comes to carry
    // the full word list.
    Json metadata = Json::object();
    metadata["candidate_words"] = vocabulary.words();
    metadata["candidate_count"] = vocabulary.size();
    metadata["camera"] = Json{{"name", "Integrated webcam"}};
    metadata["model"] = "untrained";
    for (int s = 0; s < kSessions; ++s) {
        char participant[8];
        // Cycles through the participants, 20 sessions each: s = 9 gives P010 and s = 10 gives
        // P001 again.
        std::snprintf(participant, sizeof participant, "P%03d", s % kParticipants + 1);
        const std::string mode = s % 3 == 0 ? "evaluation" : "blind";
        const std::string id = store.create_session(participant, mode, s % 5 == 0, metadata);
        const std::string target = vocabulary.words()[static_cast<std::size_t>(s * 97)];
        Json ranking = Json::array();
        // The ranking starts at the target itself (r = 0). The highest index reached is 199 * 97 +
        // 9 = 19312, so raising kSessions much further would run past a 20,000-word vocabulary.
        for (int r = 0; r < 10; ++r) ranking.push_back({{"word", vocabulary.words()[static_cast<std::size_t>(s * 97 + r)]}});
        // Odd sessions predict the target and even ones store a null prediction, so the lists show
        // both kinds.
        store.commit(id, {{"prediction", s % 2 ? Json(target) : Json()}, {"ranking", ranking}, {"trials", 40}});
        store.reveal(id, target);
    }
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const fs::path data_dir = fs::temp_directory_path() / ("tavrin-bench-dashboard-" + std::to_string(::getpid()));
    // A directory left by an earlier process with the same id would add its sessions to the 200
    // and shift the participant numbers.
    fs::remove_all(data_dir);
    {
        // The inner scope destroys the window, then the store and config it was built on, before
        // the directory is deleted.
        AppConfig config(data_dir);
        config.settings["onboarded"] = true;
        ResearchStore store(data_dir);
        const auto vocabulary = Vocabulary::load();
        std::printf("sessions: %d of %zu candidate words\n", kSessions, vocabulary->size());
        fill_store(store, *vocabulary);
        ui::MainWindow window(config, store, vocabulary);
        window.navigate(ui::MainWindow::Dashboard);
        ui::DashboardPage& page = *window.dashboard_page();
        // A position in the combo box, so it depends on the order of the filter's entries.
        page.data_filter()->setCurrentIndex(4);

        // The whole records (what a session's own views read) against the summaries the lists read.
        bench::Stopwatch read;
        bench::Stopwatch summaries;
        for (int run = 0; run < 5; ++run) {
            read.start();
            // Both results live until the end of the iteration, so freeing them falls outside
            // either stopwatch. Alternating the two reads spreads any drift in machine load over
            // both.
            const Json sessions = store.sessions();
            read.stop();
            summaries.start();
            const auto listed = store.session_summaries();
            summaries.stop();
        }
        // Both run on the GUI thread: the page's own refresh, and a visit to the dashboard, which
        // also refreshes the home page's recent sessions.
        bench::Stopwatch refresh;
        bench::Stopwatch visit;
        for (int run = 0; run < 5; ++run) {
            refresh.start();
            page.refresh_sessions();
            refresh.stop();
            // Leaving the dashboard is not timed; it makes the next navigate a real change of
            // page.
            window.navigate(ui::MainWindow::Home);
            visit.start();
            window.navigate(ui::MainWindow::Dashboard);
            visit.stop();
        }
        // Typing and erasing filters that match many, few and no sessions.
        const std::vector<std::string> typed = {"p", "p0", "p00", "p001", "p00", "p0", "p", "", "t", "ti", "tig",
                                                "tige", "tiger", "tige", "tig", "ti", "t", "", "e", "ev", "eva",
                                                "eval", "evalu", "", "z", "zq", "zqx", "zq", "z", ""};
        for (int warm = 0; warm < 3; ++warm) page.session_filter()->setText(QString::fromStdString(typed[warm]));
        std::vector<double> keystroke_ms;
        for (int round = 0; round < 2; ++round) {
            // Neighbouring entries differ, which matters because QLineEdit emits textChanged just
            // when the text changes; a repeated entry would time almost nothing. Two rounds of 30
            // entries give 60 samples.
            for (const std::string& text : typed) {
                const auto start = std::chrono::steady_clock::now();
                // No events are processed in this loop, so the sample covers what the change
                // triggers directly, not work left to the event loop.
                page.session_filter()->setText(QString::fromStdString(text));
                keystroke_ms.push_back(bench::elapsed_ms(start));
            }
        }
        read.print("store_sessions_read");
        summaries.print("store_session_summaries_read");
        refresh.print("session_refresh");
        visit.print("dashboard_visit");
        bench::print_ms("session_filter", keystroke_ms, 2);
    }
    fs::remove_all(data_dir);
    std::printf("cores: %u\n", std::thread::hardware_concurrency());
    return 0;
}
