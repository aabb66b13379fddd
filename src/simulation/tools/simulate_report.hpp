#pragma once

#include "core/json.hpp"
#include "simulation/simulation_batch.hpp"
#include "simulation/tools/simulate_options.hpp"

#include <string>
#include <vector>

namespace tavrin {

// What makes two reports parts of one row: the strategy, respondent, vocabulary, budget, seeds.
Json report_settings(const SimulateOptions& options);

// The batch's rates with 95 % Wilson intervals, the median probe count and every session.
Json simulation_report(const SimulateOptions& options, const std::vector<SimulatedSession>& sessions, double total_seconds);

// A calibrated row's report: the simulation report with the number of participants, how many got
// a promoted model, and each participant's record (calibration, model metrics, promotion).
Json calibrated_report(const SimulateOptions& options, const std::vector<Json>& participants,
                       const std::vector<SimulatedSession>& sessions, double total_seconds);

// One report of the sessions of shard reports of one row. Reports of different settings, or
// that hold one session twice, are refused with a SimulateUsageError.
Json merge_reports(const std::vector<Json>& shards);

// The same report as a small table for the terminal.
std::string format_report(const Json& report);

}  // namespace tavrin
