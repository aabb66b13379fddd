#pragma once

#include "core/json.hpp"
#include "simulation/simulation_batch.hpp"
#include "simulation/tools/simulate_options.hpp"

#include <string>
#include <vector>

namespace tavrin {

// The batch's rates with 95 % Wilson intervals, the median probe count and every session.
Json simulation_report(const SimulateOptions& options, const std::vector<SessionSummary>& sessions, double total_seconds);

// The same report as a small table for the terminal.
std::string format_report(const Json& report);

}  // namespace tavrin
