#pragma once

#include <filesystem>
#include <vector>

namespace tavrin::bench {

// A synthetic session of `probes` probes started from the experiments page of a real main window
// on a fresh data directory under `scratch`, from the press of the start button to its result
// dialog on screen.
struct SessionResponsiveness {
    // How late the GUI thread's 10 ms timer fired, in ms, at every tick of the session.
    std::vector<double> stalls_ms;
    // From the press to the first paint of the progress bar.
    double start_to_progress_paint_ms = 0;
    // From the worker's completion signal to the result dialog's first paint.
    double finish_to_result_ms = 0;
    // The processor time the GUI thread itself spent in those two spans: the rest of each span is
    // waiting, for the processor on a busy machine or for the jobs.
    double start_to_progress_paint_gui_cpu_ms = 0;
    double finish_to_result_gui_cpu_ms = 0;
};

// With `busy`, a child process spins on one core for the whole session, as a second busy program
// on the machine would.
SessionResponsiveness session_responsiveness(const std::filesystem::path& scratch, int probes, bool busy);

}  // namespace tavrin::bench
