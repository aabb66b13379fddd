#pragma once

#include <filesystem>
#include <vector>

namespace tavrin::bench {

// How late the GUI thread's 10 ms timer fired, in ms, at every tick of a synthetic session of
// `probes` probes started from the experiments page of a real main window on a fresh data
// directory under `scratch`, from the press of the start button to its result dialog on screen.
std::vector<double> session_event_loop_stalls(const std::filesystem::path& scratch, int probes);

}  // namespace tavrin::bench
