#include "simulation/tools/simulate_report.hpp"

#include "research/metrics.hpp"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace tavrin {

namespace {

const char* outcome_name(SessionOutcome outcome) {
    switch (outcome) {
        case SessionOutcome::hit: return "hit";
        case SessionOutcome::false_word: return "false_word";
        case SessionOutcome::abstained: return "abstained";
    }
    return "abstained";
}

Json rate(const std::vector<SessionSummary>& sessions, SessionOutcome outcome) {
    const auto count = std::count_if(sessions.begin(), sessions.end(), [&](const auto& s) { return s.outcome == outcome; });
    const auto total = static_cast<double>(sessions.size());
    return Json{{"count", count}, {"rate", static_cast<double>(count) / total}, {"ci95", wilson_json(static_cast<double>(count), total)}};
}

double median_probes(const std::vector<SessionSummary>& sessions) {
    std::vector<int> probes;
    for (const auto& session : sessions) probes.push_back(session.probes);
    std::sort(probes.begin(), probes.end());
    const std::size_t mid = probes.size() / 2;
    return probes.size() % 2 ? probes[mid] : (probes[mid - 1] + probes[mid]) / 2.0;
}

std::string fixed(double value, int digits) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", digits, value);
    return buffer;
}

std::string rate_line(const char* name, const Json& entry, std::size_t total) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, "%-16s %6.3f   [%.3f, %.3f]   %lld / %zu\n", name, entry["rate"].get<double>(),
                  entry["ci95"][0].get<double>(), entry["ci95"][1].get<double>(), entry["count"].get<long long>(), total);
    return buffer;
}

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
        case Responder::synthetic_participant: break;
    }
    return Json{{"kind", "synthetic_participant"},
                {"recognition_strength", s.participant.recognition_strength},
                {"semantic_strength", s.participant.semantic_strength},
                {"letter_strength", s.participant.letter_strength},
                {"noise_sigma", s.participant.noise_sigma}};
}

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

}  // namespace

Json simulation_report(const SimulateOptions& options, const std::vector<SessionSummary>& sessions, double total_seconds) {
    const auto& s = options.simulation;
    const Json respondent = respondent_record(s);
    Json per_session = Json::array();
    for (const auto& session : sessions) {
        per_session.push_back(Json{{"seed", session.seed},
                                   {"target", session.target},
                                   {"prediction", session.prediction ? Json(*session.prediction) : Json(nullptr)},
                                   {"outcome", outcome_name(session.outcome)},
                                   {"probes", session.probes},
                                   {"target_rank", session.target_rank},
                                   {"failed_checks", session.failed_checks},
                                   {"confidence_reached", session.confidence_reached ? Json(*session.confidence_reached) : Json(nullptr)},
                                   {"target_frozen", session.target_frozen},
                                   {"target_separation", session.target_separation ? Json(*session.target_separation) : Json(nullptr)}});
    }
    Json report = Json::object();
    report["data_label"] = SIMULATED_DATA_LABEL;
    report["strategy"] = s.strategy;
    report["vocabulary_size"] = options.words;
    report["respondent"] = respondent;
    report["sessions"] = sessions.size();
    report["first_seed"] = s.seed;
    report["max_probes"] = s.max_probes;
    report["hit_rate"] = rate(sessions, SessionOutcome::hit);
    report["false_word_rate"] = rate(sessions, SessionOutcome::false_word);
    report["abstention_rate"] = rate(sessions, SessionOutcome::abstained);
    report["median_probes"] = median_probes(sessions);
    report["total_seconds"] = total_seconds;
    report["prediction_rule"] = "a word counts as predicted only when the engine names it with sufficient evidence";
    report["per_session"] = per_session;
    return report;
}

std::string format_report(const Json& report) {
    const Json& respondent = report["respondent"];
    const auto total = report["sessions"].get<std::size_t>();
    std::ostringstream out;
    out << report["data_label"].get<std::string>() << " · strategy " << report["strategy"].get<std::string>() << " · "
        << report["vocabulary_size"].get<int>() << " words · " << total << " sessions · max " << report["max_probes"].get<int>()
        << " probes\n";
    out << respondent_line(respondent);
    out << "                   rate   95 % Wilson      count\n";
    out << rate_line("hit rate", report["hit_rate"], total);
    out << rate_line("false-word rate", report["false_word_rate"], total);
    out << rate_line("abstention rate", report["abstention_rate"], total);
    out << "median probes    " << fixed(report["median_probes"].get<double>(), 1) << "\n";
    out << "total time       " << fixed(report["total_seconds"].get<double>(), 1) << " s\n";
    return out.str();
}

}  // namespace tavrin
