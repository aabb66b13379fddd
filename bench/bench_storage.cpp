// Research store figures: ledger appends (one event per transaction), reading a 5,000-event
// ledger, and saving one 60-sample x 189-feature response window.
#include "core/json.hpp"
#include "storage/research_store.hpp"
#include "support/timing_summary.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tavrin::bench::elapsed_ms;
using tavrin::bench::print_timing;
using tavrin::bench::summarise;

// Only the index changes from one payload to the next, so the appended events are nearly equal in
// size and their times comparable.
tavrin::Json trial_payload(int index) {
    return tavrin::Json{{"trial_index", index},
                        {"probe", {{"kind", "word"}, {"text", "harbour"}, {"value", "harbour"}}},
                        {"onset_ns", 1234567890123},
                        {"quality", 0.93},
                        {"flags", tavrin::Json::array()}};
}

// Builds a valid window whose sizes agree: 60 times for 60 rows, 189 baseline values for 189
// columns, and a summary vector of four values per channel, 756 in all.
tavrin::ResponseWindow window_60_by_189() {
    tavrin::ResponseWindow window;
    window.onset_ns = 1'000'000'000;
    window.times.resize(60);
    // Thirty samples a second from half a second before onset: sample 15 is at 0 and the last,
    // sample 59, at about 1.47 s.
    for (int i = 0; i < 60; ++i) window.times[i] = -0.5 + i / 30.0;
    // Random values compress poorly, so deflating the file is real work, which a constant matrix
    // would not be.
    window.series = tavrin::MatrixXfR::Random(60, 189);
    window.baseline.assign(189, 0.1f);
    window.vector.assign(189 * 4, 0.2f);
    window.quality = 0.9;
    window.valid = true;
    return window;
}

}  // namespace

int main() {
    const fs::path data_dir = fs::temp_directory_path() / ("tavrin-bench-store-" + std::to_string(::getpid()));
    fs::remove_all(data_dir);
    {
        tavrin::ResearchStore store(data_dir);
        const std::string participant = store.create_participant();

        // Appends: each in its own transaction; the rate is the median over batches after a warm-up.
        const std::string ledger = store.create_session(participant, "evaluation", true, nullptr);
        // Runs on through warm-up and batches, so each appended trial has its own index, 0 to
        // 5199.
        int next = 0;
        for (int i = 0; i < 200; ++i) store.append_event(ledger, "trial", trial_payload(next++));
        std::vector<double> batch_rates;
        std::vector<double> append_ms;
        for (int batch = 0; batch < 10; ++batch) {
            const auto batch_start = Clock::now();
            for (int i = 0; i < 500; ++i) {
                // This clock times a single append, while the batch clock around it also covers
                // the loop's own bookkeeping. Both include building the payload.
                const auto start = Clock::now();
                store.append_event(ledger, "trial", trial_payload(next++));
                append_ms.push_back(elapsed_ms(start));
            }
            // Milliseconds to events per second: a batch that takes 250 ms gives 2,000.
            batch_rates.push_back(500.0 / (elapsed_ms(batch_start) / 1000.0));
        }

        // events(sid) of a 5,000-event ledger.
        const std::string read_session = store.create_session(participant, "evaluation", true, nullptr);
        // The new session's ledger already holds one event, so 4,999 trials bring it to the 5,000
        // that the next line checks.
        for (int i = 0; i < 4999; ++i) store.append_event(read_session, "trial", trial_payload(i));
        if (store.events(read_session).size() != 5000) return 1;  // warm-up
        std::vector<double> reads;
        for (int run = 0; run < 21; ++run) {
            const auto start = Clock::now();
            const auto events = store.events(read_session);
            // The time is taken while `events` is still alive, so freeing the list is not part of
            // the read.
            reads.push_back(elapsed_ms(start));
            if (events.size() != 5000) return 1;
        }

        // save_window: the deflated window file plus its "window" event.
        const auto window = window_60_by_189();
        // The warm-up windows take indices 1000 to 1004, clear of the 0 to 40 that the timed saves
        // use.
        for (int run = 0; run < 5; ++run) store.save_window(ledger, 1000 + run, window);
        std::vector<double> saves;
        for (int run = 0; run < 41; ++run) {
            const auto start = Clock::now();
            store.save_window(ledger, run, window, tavrin::Json{{"label", run % 2}, {"probe_kind", "word"}});
            saves.push_back(elapsed_ms(start));
        }

        tavrin::bench::print_cores();
        print_timing("append_event_ms", summarise(append_ms));
        print_timing("events_read_5000_ms", summarise(reads), "ms", 2);
        print_timing("save_window_ms", summarise(saves), "ms", 2);
        std::printf("append_events_per_s: %.0f events/s\n", summarise(batch_rates).median);
    }
    // Runs after the block has closed the store, so no open store is left using the folder.
    fs::remove_all(data_dir);
    return 0;
}
