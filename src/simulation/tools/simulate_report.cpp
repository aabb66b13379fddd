/*
 * Turns a batch of simulated sessions into a JSON report, combines the shard reports of one row,
 * and prints a report as a terminal table. Settings are written first and results are added to
 * them. A merge rebuilds the sessions from the shards' per-session records and computes rates and
 * median again through the same code, so it does not average the shards' figures. The JSON keys
 * are thus a contract between writers, merge and table: a key renamed in one place must be renamed
 * in the others.
 */
#include "simulation/tools/simulate_report.hpp"

#include "research/metrics.hpp"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

namespace tavrin {

namespace {

// These names are stored in reports, and kOutcomes maps the same three strings back during a
// merge, so the two must change together.
const char* outcome_name(SessionOutcome outcome) {
    switch (outcome) {
        case SessionOutcome::hit: return "hit";
        case SessionOutcome::false_word: return "false_word";
        case SessionOutcome::abstained: return "abstained";
    }
    // Reached only by a value outside the enumerators. Leaving out a default case lets a compiler
    // warn when a new outcome is not handled above.
    return "abstained";
}

Json rate(const std::vector<SimulatedSession>& sessions, SessionOutcome outcome) {
    const auto count = std::count_if(sessions.begin(), sessions.end(), [&](const auto& s) { return s.outcome == outcome; });
    const auto total = static_cast<double>(sessions.size());
    return Json{{"count", count}, {"rate", static_cast<double>(count) / total}, {"ci95", wilson_json(static_cast<double>(count), total)}};
}

// Needs at least one session, since the even branch reads the element before the middle.
double median_probes(const std::vector<SimulatedSession>& sessions) {
    std::vector<int> probes;
    for (const auto& session : sessions) probes.push_back(session.probes);
    std::sort(probes.begin(), probes.end());
    // Probe counts 3, 5, 8 give mid 1 and the median 5. Counts 3, 5, 8, 10 give mid 2 and (5 + 8)
    // / 2.0 = 6.5; the double divisor keeps the half.
    const std::size_t mid = probes.size() / 2;
    return probes.size() % 2 ? probes[mid] : (probes[mid - 1] + probes[mid]) / 2.0;
}

// Rounds to the given number of decimals, so 0.456 with 2 digits becomes "0.46". Text beyond 63
// characters would be cut, not written past the buffer.
std::string fixed(double value, int digits) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
    return buffer;
}

// Lays out one row under the heading that format_report prints, so the column widths here and that
// heading belong together. The total is passed in because a rate entry holds only its own count.
std::string rate_line(const char* name, const Json& entry, std::size_t total) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "%-16s %6.3f   [%.3f, %.3f]   %lld / %zu\n", name, entry["rate"].get<double>(),
                  entry["ci95"][0].get<double>(), entry["ci95"][1].get<double>(), entry["count"].get<long long>(), total);
    return buffer;
}

// Records only the parameters that the chosen responder uses. The record is part of the settings a
// merge compares, so shards whose respondents differ in one of these values are refused.
Json respondent_record(const SimulationSettings& s) {
    switch (s.responder) {
        case Responder::pure_noise:
            return Json{{"kind", "pure_noise"}, {"score", "clip(0.5 + 0.18 z, 0.01, 0.99) on every channel"}};
        case Responder::window_participant: {
            const auto& face = s.window.participant.face;
            return Json{{"kind", "window_participant"},
                        {"effect", s.window.participant.effect},
                        {"blink_rate_hz", face.blink_rate_hz},
                        {"face_loss_rate_hz", face.face_loss_rate_hz},
                        {"head_motion_rate_hz", face.head_motion_rate_hz},
                        {"drift", face.drift},
                        {"idle_baseline_seconds", s.window.idle_baseline_seconds}};
        }
        // Leaves the switch for the shared return below, which also gives the function a result on
        // every path.
        case Responder::synthetic_participant: break;
    }
    return Json{{"kind", "synthetic_participant"},
                {"recognition_strength", s.participant.recognition_strength},
                {"semantic_strength", s.participant.semantic_strength},
                {"letter_strength", s.participant.letter_strength},
                {"noise_sigma", s.participant.noise_sigma}};
}

// Works from the JSON record instead of the settings, so a merged report, which has no
// SimulateOptions behind it, prints in the same way. The "kind" string decides which other keys
// may be read.
std::string respondent_line(const Json& respondent) {
    if (respondent["kind"] == "pure_noise") return "respondent: pure noise, " + respondent["score"].get<std::string>() + "\n";
    if (respondent["kind"] == "window_participant") {
        return "respondent: response windows, effect " + fixed(respondent["effect"].get<double>(), 2) + " · blinks " +
               fixed(respondent["blink_rate_hz"].get<double>(), 2) + "/s · face losses " +
               fixed(respondent["face_loss_rate_hz"].get<double>(), 2) + "/s · head movements " +
               fixed(respondent["head_motion_rate_hz"].get<double>(), 2) + "/s · drift " + fixed(respondent["drift"].get<double>(), 2) +
               " · idle baseline " + std::to_string(respondent["idle_baseline_seconds"].get<int>()) + " s\n";
    }
    return "respondent: strength recognition " + fixed(respondent["recognition_strength"].get<double>(), 2) + ", semantic " +
           fixed(respondent["semantic_strength"].get<double>(), 2) + ", letter " + fixed(respondent["letter_strength"].get<double>(), 2) +
           " · noise " + fixed(respondent["noise_sigma"].get<double>(), 2) + "\n";
}

// The inverse of outcome_name, used to read stored sessions.
const std::map<std::string, SessionOutcome> kOutcomes{
    {"hit", SessionOutcome::hit}, {"false_word", SessionOutcome::false_word}, {"abstained", SessionOutcome::abstained}};

// An empty optional is written as null instead of being left out, because summary_of reads these
// keys with at(), which throws on a missing key. A field added here must also be read there, or a
// merge drops it.
Json session_record(const SimulatedSession& session) {
    return Json{{"seed", session.seed},
                {"target", session.target},
                {"prediction", session.prediction ? Json(*session.prediction) : Json(nullptr)},
                {"outcome", outcome_name(session.outcome)},
                {"probes", session.probes},
                {"target_rank", session.target_rank},
                {"failed_checks", session.failed_checks},
                {"confidence_reached", session.confidence_reached ? Json(*session.confidence_reached) : Json(nullptr)},
                {"target_frozen", session.target_frozen},
                {"target_separation", session.target_separation ? Json(*session.target_separation) : Json(nullptr)}};
}

// Reads back what session_record wrote. A missing key or a wrong type in a required field throws a
// Json exception, which the caller of merge_reports can tell apart from the usage error for an
// unknown outcome.
SimulatedSession summary_of(const Json& entry) {
    SimulatedSession session;
    session.seed = entry.at("seed").get<std::uint64_t>();
    session.target = entry.at("target").get<std::string>();
    // Null leaves the optional empty, so a session without a prediction stays distinct from one
    // with a text.
    if (entry.at("prediction").is_string()) session.prediction = entry.at("prediction").get<std::string>();
    const auto outcome = kOutcomes.find(entry.at("outcome").get<std::string>());
    if (outcome == kOutcomes.end()) throw SimulateUsageError("A report to merge names an unknown outcome");
    session.outcome = outcome->second;
    session.probes = entry.at("probes").get<int>();
    session.target_rank = entry.at("target_rank").get<int>();
    session.failed_checks = entry.at("failed_checks").get<std::vector<std::string>>();
    if (entry.at("confidence_reached").is_number()) session.confidence_reached = entry.at("confidence_reached").get<double>();
    session.target_frozen = entry.at("target_frozen").get<bool>();
    if (entry.at("target_separation").is_number()) session.target_separation = entry.at("target_separation").get<double>();
    return session;
}

// The keys of a report that report_settings writes.
Json settings_of(const Json& report) {
    // Copies just the keys that are present. A key that one report has and another lacks therefore
    // makes their settings unequal.
    Json settings = Json::object();
    // The list has to follow report_settings: a setting missing here would be neither compared in
    // a merge nor carried into the merged report. The shard entry is left out on purpose, as it
    // differs between the parts of a row.
    for (const char* key : {"data_label", "strategy", "field_preparation", "vocabulary_size", "respondent", "calibration",
                            "first_seed", "row_sessions", "max_probes"}) {
        if (report.contains(key)) settings[key] = report.at(key);
    }
    return settings;
}

// Shared by fresh and merged reports, so both get their figures from the session list in the same
// way. It adds to the report and leaves the settings already in it alone.
void add_results(Json& report, const std::vector<SimulatedSession>& sessions, double total_seconds) {
    Json per_session = Json::array();
    for (const auto& session : sessions) per_session.push_back(session_record(session));
    // Counts by rank alone, whatever the outcome: a session that abstained while the target stood
    // at rank 1 is included. This number can therefore exceed the hits.
    const auto ranked_first = std::count_if(sessions.begin(), sessions.end(), [](const auto& s) { return s.target_rank == 1; });
    report["sessions"] = sessions.size();
    report["hit_rate"] = rate(sessions, SessionOutcome::hit);
    report["false_word_rate"] = rate(sessions, SessionOutcome::false_word);
    report["abstention_rate"] = rate(sessions, SessionOutcome::abstained);
    report["target_ranked_first"] = ranked_first;
    report["median_probes"] = median_probes(sessions);
    report["total_seconds"] = total_seconds;
    report["prediction_rule"] = "a word counts as predicted only when the engine names it with sufficient evidence";
    report["per_session"] = per_session;
}

// Participants in index order; the count of those whose model was promoted and of those searched.
void add_participants(Json& report, std::vector<Json> participants) {
    // The list is taken by value so that it can be sorted here and moved into the report at the
    // end. Sorting makes the order independent of the order in which shards were given.
    std::sort(participants.begin(), participants.end(),
              [](const Json& a, const Json& b) { return a.at("participant").get<int>() < b.at("participant").get<int>(); });
    // The key must hold a boolean in each record; a missing one throws instead of counting as
    // false.
    const auto count_of = [&](const char* key) {
        return std::count_if(participants.begin(), participants.end(), [&](const Json& p) { return p.at(key).get<bool>(); });
    };
    report["participants"] = participants.size();
    report["models_promoted"] = count_of("promoted");
    report["participants_searched"] = count_of("searched");
    // Moved last, because the size and both counts above still read the list.
    report["per_participant"] = std::move(participants);
}

// A metric that could not be computed is stored as something other than a number and shows as
// "n/a" instead of failing the whole table.
std::string metric_text(const Json& value) { return value.is_number() ? fixed(value.get<double>(), 2) : "n/a"; }

// "participant 3: model promoted · recognition eligible BA 0.71 AUC 0.78 ECE 0.12 · ..."
std::string participant_line(const Json& participant) {
    std::string line = "participant " + std::to_string(participant.at("participant").get<int>()) + ": ";
    line += participant.at("promoted").get<bool>() ? "model promoted" : "no model promoted";
    // The channels are taken from the record itself, so a new channel appears in the line without
    // a change here.
    for (const auto& [name, channel] : participant.at("channels").items()) {
        const Json& held_out = channel.at("held_out");
        line += " · " + name + " " + channel.at("status").get<std::string>() + " BA " + metric_text(held_out.at("balanced_accuracy")) +
                " AUC " + metric_text(held_out.at("roc_auc")) + " ECE " + metric_text(held_out.at("ece"));
    }
    // The reason is a string only when there is one to show; otherwise the line ends after the
    // channels.
    if (participant.at("no_search_reason").is_string()) line += "\n  not searched: " + participant.at("no_search_reason").get<std::string>();
    return line + "\n";
}

}  // namespace

// Defines what a merge treats as one row. The values describe the whole row, not the share that
// this run covers, so that shards of the same row produce equal settings.
Json report_settings(const SimulateOptions& options) {
    const auto& s = options.simulation;
    Json settings = Json::object();
    settings["data_label"] = SIMULATED_DATA_LABEL;
    settings["strategy"] = s.strategy;
    // Written only for the strategy that uses it, so reports of other strategies do not carry a
    // preparation that had no effect.
    if (s.strategy == "field") settings["field_preparation"] = field_preparation_name(s.field_preparation);
    settings["vocabulary_size"] = options.words;
    settings["respondent"] = respondent_record(s);
    // The presence of this key marks a calibrated report: merge_reports and format_report test for
    // it before they read the participant keys.
    if (options.calibration) {
        settings["calibration"] = Json{{"sessions", options.calibration->sessions},
                                       {"sessions_per_participant", options.calibration->sessions_per_participant},
                                       {"protocol", "the search protocol with calibration_v1's probe budget"},
                                       {"trainer", "defaults: seed 42, 49 label permutations"}};
    }
    // The row's first seed and full length, not the shard's. With 100 sessions in 4 shards, each
    // shard still records 100 here, while its "sessions" entry holds its own number.
    settings["first_seed"] = s.seed;
    settings["row_sessions"] = options.sessions;
    settings["max_probes"] = s.max_probes;
    return settings;
}

Json simulation_report(const SimulateOptions& options, const std::vector<SimulatedSession>& sessions, double total_seconds) {
    Json report = report_settings(options);
    // Kept outside report_settings, since a shard index there would make the parts of one row look
    // like different rows.
    if (options.shard) report["shard"] = Json{{"index", options.shard->index}, {"count", options.shard->count}};
    add_results(report, sessions, total_seconds);
    return report;
}

// Expects the participant records that belong to these sessions. It builds on the plain report, so
// the session figures are formed as in an uncalibrated run.
Json calibrated_report(const SimulateOptions& options, const std::vector<Json>& participants,
                       const std::vector<SimulatedSession>& sessions, double total_seconds) {
    Json report = simulation_report(options, sessions, total_seconds);
    add_participants(report, participants);
    return report;
}

// Pools the sessions and recomputes: 1 hit in 10 and 9 in 30 become 10 in 40, a rate of 0.25,
// where averaging the two rates would give 0.2. Shards that were not supplied are not an error;
// "sessions" then stays below "row_sessions".
Json merge_reports(const std::vector<Json>& shards) {
    if (shards.empty()) throw SimulateUsageError("Nothing to merge");
    // The first report sets the reference; the loop compares each report with it, the first one
    // included.
    const Json settings = settings_of(shards.front());
    // Keyed by seed, so a repeated session is detected on insertion and the merged list comes out
    // in seed order, whatever the order of the files.
    std::map<std::uint64_t, SimulatedSession> by_seed;
    double total_seconds = 0.0;
    for (const Json& shard : shards) {
        if (settings_of(shard) != settings) throw SimulateUsageError("The reports to merge were run with different settings");
        for (const Json& entry : shard.at("per_session")) {
            SimulatedSession summary = summary_of(entry);
            // Copied before the summary is moved into the map, because the error text below needs
            // the seed too.
            const std::uint64_t seed = summary.seed;
            if (!by_seed.emplace(seed, std::move(summary)).second) {
                throw SimulateUsageError("The reports to merge hold the session of seed " + std::to_string(seed) + " twice");
            }
        }
        // The sum over shards is the time spent in all runs, which is longer than the waiting time
        // if they ran side by side.
        total_seconds += shard.at("total_seconds").get<double>();
    }
    std::vector<SimulatedSession> sessions;
    for (auto& [seed, summary] : by_seed) sessions.push_back(std::move(summary));
    Json report = settings;
    report["merged_reports"] = shards.size();
    add_results(report, sessions, total_seconds);
    // Equal settings were established above, so this one test tells for all shards whether they
    // carry participant records.
    if (settings.contains("calibration")) {
        std::vector<Json> participants;
        std::set<int> seen;
        for (const Json& shard : shards) {
            for (const Json& participant : shard.at("per_participant")) {
                const int index = participant.at("participant").get<int>();
                // Separate from the seed check, because a participant's record can repeat even
                // where no session does, for example one whose list of sessions is empty.
                if (!seen.insert(index).second) {
                    throw SimulateUsageError("The reports to merge hold participant " + std::to_string(index) + " twice");
                }
                participants.push_back(participant);
            }
        }
        add_participants(report, std::move(participants));
    }
    return report;
}

// Needs a complete report: settings from report_settings and results from add_results. Optional
// parts are tested with contains() before they are read.
std::string format_report(const Json& report) {
    const Json& respondent = report["respondent"];
    const auto total = report["sessions"].get<std::size_t>();
    std::ostringstream out;
    out << report["data_label"].get<std::string>() << " · strategy " << report["strategy"].get<std::string>();
    if (report.contains("field_preparation")) out << " (" << report["field_preparation"].get<std::string>() << " preparation)";
    out << " · " << report["vocabulary_size"].get<int>() << " words · " << total << " sessions";
    // A merged report has no shard entry, so this part appears only for a single shard, as in "25
    // sessions (shard 0/4 of 100)". The index counts from 0.
    if (report.contains("shard")) {
        out << " (shard " << report["shard"]["index"].get<int>() << "/" << report["shard"]["count"].get<int>() << " of "
            << report["row_sessions"].get<int>() << ")";
    }
    out << " · max " << report["max_probes"].get<int>() << " probes\n";
    out << respondent_line(respondent);
    if (report.contains("calibration")) {
        out << "calibration: " << report["calibration"]["sessions"].get<int>() << " sessions per participant, one model for up to "
            << report["calibration"]["sessions_per_participant"].get<int>() << " search sessions · "
            << report["participants"].get<long long>() << " participants, " << report["models_promoted"].get<long long>()
            << " models promoted, " << report["participants_searched"].get<long long>() << " searched\n";
        for (const Json& participant : report["per_participant"]) out << participant_line(participant);
    }
    // The spaces line up with the fixed widths in rate_line; a change to either needs the other
    // adjusted.
    out << "                   rate   95 % Wilson      count\n";
    out << rate_line("hit rate", report["hit_rate"], total);
    out << rate_line("false-word rate", report["false_word_rate"], total);
    out << rate_line("abstention rate", report["abstention_rate"], total);
    out << "target first     " << report["target_ranked_first"].get<long long>() << " / " << total << "\n";
    out << "median probes    " << fixed(report["median_probes"].get<double>(), 1) << "\n";
    out << "total time       " << fixed(report["total_seconds"].get<double>(), 1) << " s\n";
    return out.str();
}

}  // namespace tavrin
