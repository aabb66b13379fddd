#include "ui/pages/session_records.hpp"

#include "ui/plain_text.hpp"

#include <limits>
#include <string>

namespace tavrin::ui {

namespace {

constexpr const char* kDot = "   ·   ";

QString percent(double share) { return QString::fromStdString(percent_text(share, 1)); }

bool is_trial(const Json& event) { return event.value("kind", Json()) == Json("trial"); }

}  // namespace

QString session_source(const Json& session) {
    if (session.value("simulated", Json(false)) == Json(true)) return "SIMULATED";
    const Json metadata = session.value("metadata", Json::object());
    const Json camera = metadata.is_object() ? metadata.value("camera", Json::object()) : Json::object();
    return camera.is_object() && camera.value("source", Json()) == Json("video_file") ? "VIDEO FILE" : "CAMERA";
}

std::vector<Json> session_row(const Json& session) {
    const Json result = session.value("result", Json());
    const bool has_result = result.is_object();
    const Json trials = has_result ? result.value("trials", Json()) : Json();
    const Json prediction = has_result ? result.value("prediction", Json()) : Json();
    std::string created = plain_text(session.value("created", Json(""))).substr(0, 16);
    if (const auto t = created.find('T'); t != std::string::npos) created[t] = ' ';
    return {session.value("participant_id", Json()),
            session.value("mode", Json()),
            session_source(session).toStdString(),
            trials.is_null() ? Json("—") : trials,
            prediction.is_null() ? session.value("status", Json()) : prediction,
            created};
}

QString dashboard_metrics_text(SessionCondition condition, const std::vector<const Json*>& kept) {
    if (condition == SessionCondition::All) return "Mixed session browser · select a single condition to view accuracy";
    const auto summary = score_sessions(kept);
    if (!summary) return QString("%1 sessions · No scored predictions in this condition").arg(kept.size());
    const int n = summary->sessions;
    return QString::number(n) + " trials" + kDot + "Top-1 " + percent(static_cast<double>(summary->correct) / n) +
           kDot + "Top-5 " + percent(summary->top5) + kDot + "Chance " +
           (summary->chance ? percent(*summary->chance) : QString("—")) + kDot + "95% CI " +
           percent(summary->interval[0]) + "–" + percent(summary->interval[1]);
}

std::vector<double> trial_entropies(const Json& events) {
    std::vector<double> values;
    for (const Json& event : events) {
        if (!is_trial(event)) continue;
        const Json entropy = event.value("payload", Json::object()).value("entropy", Json());
        values.push_back(entropy.is_number() ? entropy.get<double>() : std::numeric_limits<double>::quiet_NaN());
    }
    return values;
}

Json trial_payloads(const Json& events) {
    Json payloads = Json::array();
    for (const Json& event : events) {
        if (is_trial(event)) payloads.push_back(event.value("payload", Json()));
    }
    return payloads;
}

}  // namespace tavrin::ui
