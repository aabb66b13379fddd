/*
 * Compares the paint times reported for each trial with the durations requested, and reduces the
 * differences to statistics in milliseconds. One pass over the trials collects signed errors,
 * positive when a phase ran long; `statistics` then condenses each list. Records without usable
 * times are left out of the errors.
 */
#include "experiments/presentation_timing.hpp"

#include "models/multiscale_temporal_features.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <string>

namespace tavrin {

namespace {

constexpr std::array<const char*, 6> kPhases{"instruction", "fixation", "baseline", "probe", "response", "isi"};
constexpr double kNsPerMs = 1e6;

// Errors keep their sign, so `max` is the longest overrun and not the largest deviation: -9 and 2
// give 2.
Json statistics(const std::vector<double>& errors_ms) {
    Json stats = Json::object();
    stats["count"] = errors_ms.size();
    if (errors_ms.empty()) {
        stats["median"] = nullptr;
        stats["p95"] = nullptr;
        stats["max"] = nullptr;
        return stats;
    }
    stats["median"] = linear_quantile(errors_ms, 0.5);
    stats["p95"] = linear_quantile(errors_ms, 0.95);
    stats["max"] = *std::max_element(errors_ms.begin(), errors_ms.end());
    return stats;
}

bool has_time(const Json& record, const char* key) { return record.contains(key) && record[key].is_number_integer(); }

const Json* find_phase(const Json& phases, const char* name) {
    for (const auto& record : phases) {
        if (record.value("phase", "") == name && has_time(record, "paint_ns")) return &record;
    }
    return nullptr;
}

}  // namespace

Json presentation_timing_summary(const std::vector<Json>& timings) {
    std::map<std::string, std::vector<double>> duration_errors;
    std::vector<double> onset_errors;
    std::size_t records = 0;
    for (const auto& timing : timings) {
        // The two arms yield a temporary copy that the const reference keeps alive for this pass;
        // the pointers from `find_phase` point into it.
        const Json& phases = timing.contains("phases") && timing["phases"].is_array() ? timing["phases"] : Json::array();
        // Counts each entry, including those skipped below.
        records += phases.size();
        for (std::size_t i = 0; i < phases.size(); ++i) {
            const Json& record = phases[i];
            if (!has_time(record, "paint_ns") || !record.contains("requested_duration_ms") ||
                !record["requested_duration_ms"].is_number()) {
                continue;
            }
            const bool last = i + 1 == phases.size();
            const Json& end_holder = last ? timing : phases[i + 1];
            const char* end_key = last ? "finished_ns" : "paint_ns";
            // If the next phase has no paint time, this phase is skipped, not stretched to a later
            // one.
            if (!has_time(end_holder, end_key)) continue;
            // Painted at 1,000,000,000 ns, next paint at 1,410,000,000 ns, 400 ms requested: 410
            // elapsed, error 10.
            const double elapsed_ms =
                static_cast<double>(end_holder[end_key].get<std::int64_t>() - record["paint_ns"].get<std::int64_t>()) / kNsPerMs;
            duration_errors[record["phase"].get<std::string>()].push_back(elapsed_ms - record["requested_duration_ms"].get<double>());
        }
        // Looked up by name, not position, so anything painted between baseline and probe adds to
        // the onset error. A 615 ms gap after a 600 ms baseline gives 15.
        const Json* baseline = find_phase(phases, "baseline");
        const Json* probe = find_phase(phases, "probe");
        if (baseline && probe && (*baseline)["requested_duration_ms"].is_number()) {
            const double gap_ms =
                static_cast<double>((*probe)["paint_ns"].get<std::int64_t>() - (*baseline)["paint_ns"].get<std::int64_t>()) / kNsPerMs;
            onset_errors.push_back(gap_ms - (*baseline)["requested_duration_ms"].get<double>());
        }
    }
    Json summary = Json::object();
    summary["trials"] = timings.size();
    summary["phase_records"] = records;
    summary["onset_error_ms"] = statistics(onset_errors);
    Json per_phase = Json::object();
    // Indexing creates an empty list for a phase that was never measured, so all six names appear
    // in the summary.
    for (const char* phase : kPhases) per_phase[phase] = statistics(duration_errors[phase]);
    summary["duration_error_ms"] = per_phase;
    return summary;
}

}  // namespace tavrin
